// The power service's work on its thread: the once-a-second update, the charger interrupt, the
// requests of other threads and the PD sink's contract reports.

#include "power_i.h"

#include <quon_hal_cortex.h>
#include <quon_hal_power.h>
#include <quon_hal.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <algorithm>

#define TAG "PowerSrv"

namespace {

// Exponential filter: each update keeps 90 % of the stored battery voltage and adds 10 % of the
// new reading. With 3800 mV stored and 3700 mV read, the result is 0.9 × 3800 + 0.1 × 3700 = 3790
// mV.
constexpr float kFilterOld = 0.9f; // weight of the stored voltage in the filter

// Names of the charger's interrupt flags, bit n of the little-endian value of registers
// 0x22..0x25; empty where the chip has no flag.
const char* const kChargerFlagNames[32] = {
    // 0x22
    "VBUS_PRESENT", "AC1_PRESENT", "AC2_PRESENT", "PG", "POORSRC", "WD", "VINDPM", "IINDPM",
    // 0x23
    "BC1.2_DONE", "VBAT_PRESENT", "TREG", "", "VBUS", "", "ICO", "CHG",
    // 0x24
    "TOPOFF_TMR", "PRECHG_TMR", "TRICHG_TMR", "CHG_TMR", "VSYS", "ADC_DONE", "DPDM_DONE", "",
    // 0x25
    "TS_HOT", "TS_WARM", "TS_COOL", "TS_COLD", "VBATOTG_LOW", "", "", ""};

// True only for the states in which the charger is actively charging. Done and every other state
// count as not charging, and this result becomes info.is_charging and the charging flag passed to
// the charge estimate.
bool charge_state_is_charging(Bq25798ChargeState state) {
    switch(state) {
    case Bq25798ChargeStateTrickle:
    case Bq25798ChargeStatePreCharge:
    case Bq25798ChargeStateFast:
    case Bq25798ChargeStateTaper:
    case Bq25798ChargeStateTopOff: return true;
    default: return false;
    }
}

// fast charge or later: the battery takes real current, worth a higher input voltage
bool charge_state_starts_pd(Bq25798ChargeState state) {
    switch(state) {
    case Bq25798ChargeStateFast:
    case Bq25798ChargeStateTaper:
    case Bq25798ChargeStateTopOff:
    case Bq25798ChargeStateDone: return true;
    default: return false;
    }
}

// Maps a battery state to its start event by stepping two events per state from the Normal one, so
// Low (1) gives PowerEventBatteryNormalStart + 2. The mapping holds only while the event list
// keeps each state's start and stop events paired, in state order.
PowerEventType battery_state_start_event(PowerBatteryState state) {
    return static_cast<PowerEventType>(PowerEventBatteryNormalStart + 2 * state);
}

PowerEventType battery_state_stop_event(PowerBatteryState state) {
    return static_cast<PowerEventType>(PowerEventBatteryNormalStop + 2 * state);
}

// Runs the hysteresis rule on the filtered voltage. On a change it publishes the old state's stop
// event before the new state's start event, so subscribers see the old state end first; an
// unchanged state publishes nothing.
void power_update_battery_state(Power* power) {
    const PowerBatteryState next =
        power_battery_state_next(power->battery_state, power->info.voltage_battery, power->info.is_charging);
    if(next == power->battery_state) return;
    QUON_LOG_D(TAG, "Battery state transition: %s -> %s", power_battery_state_name(power->battery_state),
               power_battery_state_name(next));
    const PowerBatteryState previous = power->battery_state;
    power->battery_state = next;
    power_publish(power, battery_state_stop_event(previous));
    power_publish(power, battery_state_start_event(next));
}

// Publishes only on a real change, so the interrupt path and the periodic update can both report
// the same VBUS level without sending the event twice.
void power_set_usb_connected(Power* power, bool connected) {
    if(connected == power->state.usb_connected) return;
    power->state.usb_connected = connected;
    power_publish(power, PowerEventUsbConnectionStateUpdate);
}

// The contract's current can exceed what the charger's input limit takes, so the value written to
// the charger is capped at BQ25798_INPUT_CURRENT_MAX_MA.
uint32_t input_limit_for_charger(uint32_t current_ma) {
    return std::min<uint32_t>(current_ma, BQ25798_INPUT_CURRENT_MAX_MA);
}

// Handles a contract report from the PD sink, which arrives as a PowerMessageTypeUsbPdUpdate. It
// refreshes and logs the source's capabilities, records the agreed voltage and current, and sets
// the charger's input current limit for the new supply.
void power_pd_contract(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    QUON_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", voltage_mv / 1000.0, current_ma / 1000.0);
    PowerPdInfo* pd = &power->pd_info;
    power_usb_pd_get_capabilities(power->usb_pd, pd);
    QUON_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", pd->cap_number, pd->passive_mode_current / 1000.0);
    for(unsigned i = 0; i < pd->cap_number; i++) {
        const PowerPdCapability* cap = &pd->cap[i];
        if(cap->is_fixed) {
            QUON_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", cap->pdo_id, cap->voltage_min / 1000.0,
                       cap->current_max / 1000.0);
        } else {
            QUON_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", cap->pdo_id, cap->voltage_min / 1000.0,
                       cap->voltage_max / 1000.0, cap->current_max / 1000.0);
        }
    }
    pd->voltage_set = voltage_mv;
    pd->current_max = current_ma;
    // A contract at the default voltage, from a source offering more than one capability, is
    // followed by a request for POWER_PD_HIGH_VOLTAGE_MV with current 0, meaning the best current
    // offered. The resulting contract report comes back through this same function.
    if(voltage_mv == kPdDefaultVoltageMv && pd->cap_number > 1 && power_usb_pd_is_running(power->usb_pd)) {
        power_usb_pd_request(power->usb_pd, POWER_PD_HIGH_VOLTAGE_MV, 0);
    }
    // The limit is also kept in the Power object, so the charger interrupt can write it again when
    // VBUS returns and the update can report it in info.charge_ilim_usb.
    power->input_current_limit = input_limit_for_charger(current_ma);
    quon_hal_i2c_acquire(power->i2c);
    quon_assert(bq25798_set_input_current_limit(power->i2c, power->input_current_limit));
    quon_hal_i2c_release(power->i2c);
}

// In the hardware mode the charger cuts and restores power, then the code waits
// POWER_HARDWARE_RESET_WAIT_MS. Reaching the crash means the reset did not take the system down.
void power_reboot_now(Power* power, PowerRebootMode mode) {
    switch(mode) {
    case PowerRebootHardware:
        quon_hal_i2c_acquire(power->i2c);
        bq25798_set_power(power->i2c, Bq25798PowerReset);
        quon_hal_i2c_release(power->i2c);
        quon_delay_ms(POWER_HARDWARE_RESET_WAIT_MS);
        quon_crash("Should never happen");
    case PowerRebootNormal: quon_hal_power_reset_917(false); quon_hal_power_reset();
    case PowerRebootNormalU5: quon_hal_power_reset();
    case PowerRebootNormal917: quon_hal_power_reset_917(false); break;
    case PowerRebootDfuU5: quon_hal_deinit_early(); quon_hal_cortex_jump(QuonHalCortexJumpDFU);
    case PowerRebootDfu917: quon_hal_power_reset_917(true); break;
    default: quon_crash("Unknown reboot mode");
    }
}

// Switches the system off through the charger; a failed write stops the system at the assertion.
void power_off_now(Power* power) {
    QUON_LOG_I(TAG, "Power off");
    quon_hal_i2c_acquire(power->i2c);
    quon_assert(bq25798_set_power(power->i2c, Bq25798PowerOff));
    quon_hal_i2c_release(power->i2c);
}

} // namespace

// The event carries only its type, narrowed to one byte, so each PowerEventType value has to fit
// in uint8_t.
void power_publish(Power* power, PowerEventType type) {
    PowerEvent event = {static_cast<uint8_t>(type)};
    quon_pubsub_publish(power->pubsub, &event);
}

// Periodic tick of the service loop, every POWER_UPDATE_INTERVAL_MS. It reads the charger's status
// and ADC and announces changes in presence, USB, charging and charge. It also refreshes the
// PowerInfo that GetInfo copies out, starts PD once charging is under way, and finally updates the
// battery state from the newly filtered voltage.
void power_update(void* context) {
    Power* power = static_cast<Power*>(context);
    PowerInfo* info = &power->info;
    Bq25798Status status;
    Bq25798Adc adc;
    quon_hal_i2c_acquire(power->i2c);
    // Both reads share one bus hold, so status and ADC describe the same moment. The ADC is read
    // only if the status read succeeded, and any failure stops the system at the assertion, which
    // is how a missing charger ends start-up.
    const bool read = bq25798_read_status(power->i2c, &status) && bq25798_read_adc(power->i2c, &adc);
    quon_hal_i2c_release(power->i2c);
    quon_assert(read);

    const bool present = bq25798_status_battery_present(&status);
    // Presence events go out only on the edges of battery presence, not on every tick.
    if(present && !power->state.battery_ready) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        QUON_LOG_I(TAG, "Battery is ready");
    } else if(!present && power->state.battery_ready) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        QUON_LOG_I(TAG, "Battery is not present");
    }
    // The interrupt path announces the change at once; this catches one whose flag was
    // consumed before the update saw the new state, so no change goes unannounced.
    power_set_usb_connected(power, bq25798_status_vbus_present(&status));

    // The stored voltage starts at zero, so the first reading seeds the filter directly instead of
    // being averaged with nothing.
    if(info->voltage_battery < POWER_FILTER_SEED_BELOW_MV) {
        info->voltage_battery = adc.battery_voltage_mv;
    } else {
        info->voltage_battery = kFilterOld * info->voltage_battery + (1.0f - kFilterOld) * adc.battery_voltage_mv;
    }

    const Bq25798ChargeState charge_state = bq25798_status_charge_state(&status);
    const bool charging = charge_state_is_charging(charge_state);
    if(charging != info->is_charging) {
        info->is_charging = charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }

    // Whether the charge-change event goes out is decided from the estimate on this unfiltered
    // reading. The stored charge below uses the filtered voltage instead.
    const uint8_t raw_charge = power_get_battery_charge(adc.battery_voltage_mv, adc.battery_current_ma, charging);
    if(raw_charge != info->charge) power_publish(power, PowerEventChargeAmountUpdate);
    info->current_battery = adc.battery_current_ma;
    info->current_usb = adc.usb_current_ma;
    info->voltage_usb = adc.usb_voltage_mv;
    info->temperature_charger = adc.die_temperature_c;
    info->temperature_battery = adc.thermistor_percent;
    // The raw status and fault registers are kept in info.debug for diagnostics.
    std::copy(std::begin(status.status), std::end(status.status), info->debug.charger_status);
    std::copy(std::begin(status.fault), std::end(status.fault), info->debug.charger_fault);
    info->charge = power_get_battery_charge(info->voltage_battery, adc.battery_current_ma, charging);

    // Done counts as fully charged even though it does not count as charging.
    info->is_full_charged = charge_state == Bq25798ChargeStateDone;
    info->charge_ilim_usb = power->input_current_limit;
    info->charge_ilim_battery = power->charger_current_limit;
    info->charge_enabled = power->charger_enabled;

    // PD starts the first time the charger reaches fast charge or later. pd_initialized keeps this
    // from calling power_usb_pd_start a second time, which would stop the system at that
    // function's check.
    if(!power->state.pd_initialized && charge_state_starts_pd(charge_state)) {
        QUON_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    // Runs last, so the state decision uses this tick's filtered voltage and charging flag.
    power_update_battery_state(power);
}

// Runs when the pin callback releases charger_irq. The semaphore is taken back without waiting so
// the loop does not fire again for the same edge; then flags and status are read under one bus
// hold and each set flag is logged by name.
void power_charger_interrupt(QuonEventLoopObject* object, void* context) {
    Power* power = static_cast<Power*>(context);
    quon_semaphore_acquire(reinterpret_cast<QuonSemaphore*>(object), 0);

    uint32_t flags = 0;
    Bq25798Status status;
    quon_hal_i2c_acquire(power->i2c);
    quon_assert(bq25798_read_interrupt_flags(power->i2c, &flags) && bq25798_read_status(power->i2c, &status));
    QUON_LOG_D(TAG, "Charger Interrupt flags: %08lX", static_cast<unsigned long>(flags));
    for(unsigned bit = 0; bit < 32; bit++) {
        if((flags & (1u << bit)) == 0) continue;
        // Bits whose table entry is empty are logged as reserved.
        const char* name = kChargerFlagNames[bit][0] != '\0' ? kChargerFlagNames[bit] : "reserved";
        QUON_LOG_D(TAG, "  flag %u: %s", bit, name);
    }
    // When the VBUS flag is set and a supply is present, the stored input current limit is written
    // again before the connection change is published.
    if(flags & BQ25798_FLAG_VBUS_PRESENT) {
        const bool vbus = bq25798_status_vbus_present(&status);
        if(vbus) quon_assert(bq25798_set_input_current_limit(power->i2c, power->input_current_limit));
        power_set_usb_connected(power, vbus);
    }
    // The ADC is enabled again on every interrupt, while the bus is still held.
    quon_assert(bq25798_adc_enable(power->i2c, true));
    quon_hal_i2c_release(power->i2c);
}

// Serves one request from the service's queue. Answers are written through the message's pointers
// before the lock is released, so a waiting sender reads them only after this handler is done.
void power_message(QuonEventLoopObject* object, void* context) {
    Power* power = static_cast<Power*>(context);
    PowerMessage message;
    // The loop calls this only when the queue has input, so a get without waiting has to succeed.
    quon_check(quon_message_queue_get(reinterpret_cast<QuonMessageQueue*>(object), &message, 0) == QuonStatusOk);
    switch(message.type) {
    case PowerMessageTypeOff: power_off_now(power); break;
    case PowerMessageTypeReboot: power_reboot_now(power, message.reboot_mode); break;
    // The copy is made on the service thread between updates, so the caller never receives a
    // half-refreshed record.
    case PowerMessageTypeGetInfo: *message.info = power->info; break;
    case PowerMessageTypeIsUsbConnected: *message.result = power->state.usb_connected; break;
    case PowerMessageTypeIsBatteryReady: *message.result = power->state.battery_ready; break;
    case PowerMessageTypeChargeEnable:
        // The stored flag and limit are what the update reports as info.charge_enabled and
        // info.charge_ilim_battery.
        power->charger_enabled = message.enable;
        quon_hal_i2c_acquire(power->i2c);
        quon_assert(bq25798_charge_enable(power->i2c, message.enable));
        quon_hal_i2c_release(power->i2c);
        break;
    case PowerMessageTypeSetChargeCurrent:
        power->charger_current_limit = message.value;
        quon_hal_i2c_acquire(power->i2c);
        quon_assert(bq25798_set_charge_current_limit(power->i2c, message.value));
        quon_hal_i2c_release(power->i2c);
        break;
    case PowerMessageTypePdGetInfo: *message.pd_info = power->pd_info; break;
    case PowerMessageTypePdRequest:
        // The request is dropped, with the sender still released, while no battery is ready or PD
        // has not started. Without this check, power_usb_pd_request would stop the system on its
        // started check.
        if(power->state.battery_ready && power_usb_pd_is_running(power->usb_pd)) {
            power_usb_pd_request(power->usb_pd, message.pd.voltage_mv, message.pd.current_ma);
        }
        break;
    case PowerMessageTypeUsbPdUpdate: power_pd_contract(power, message.pd.voltage_mv, message.pd.current_ma); break;
    default: quon_crash("Unknown power message");
    }
    // Requests sent without a lock, such as the PD sink's contract report, have nobody to release.
    if(message.lock != nullptr) api_lock_unlock(message.lock);
}
