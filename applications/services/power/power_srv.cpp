// The power service: its objects, the start-up on the charger, the record and the loop.

#include "power_i.h"

#include <quon_hal_gpio.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdlib>
#include <cstring>

#define TAG "PowerSrv"

namespace {

// interrupt context: only wake the service thread
void power_charger_pin_callback(void* context) {
    Power* power = static_cast<Power*>(context);
    quon_semaphore_release(power->charger_irq);
}

} // namespace

// Builds the objects only. Zeroing first leaves every state flag false and the stored battery
// voltage at zero, which makes the first update seed the voltage filter.
Power* power_alloc(void) {
    Power* power = static_cast<Power*>(malloc(sizeof(Power)));
    std::memset(static_cast<void*>(power), 0, sizeof(Power));
    power->i2c = &quon_hal_i2c_handle_main;
    power->input_current_limit = POWER_INPUT_CURRENT_START_MA;
    power->charger_current_limit = POWER_CHARGE_CURRENT_MAX_MA;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;

    power->event_loop = quon_event_loop_alloc();
    // Requests from other threads arrive on this queue and are served by power_message on the
    // loop's thread.
    power->queue = quon_message_queue_alloc(POWER_QUEUE_SIZE, sizeof(PowerMessage));
    quon_event_loop_subscribe_message_queue(power->event_loop, power->queue, QuonEventLoopEventIn, power_message,
                                            power);
    power->charger_irq = quon_semaphore_alloc(1, 0);
    // The PD glue shares this event loop, so its events and timers never run at the same time as
    // the power handlers.
    power->usb_pd = power_usb_pd_alloc(power, power->event_loop);
    // The loop's tick drives power_update.
    quon_event_loop_tick_set(power->event_loop, POWER_UPDATE_INTERVAL_MS, power_update, power);
    power->pubsub = quon_pubsub_alloc();
    return power;
}

void power_start(Power* power) {
    // Subscribed before the pin interrupt is enabled, so an edge that arrives at once already has
    // a handler for the released semaphore.
    quon_event_loop_subscribe_semaphore(power->event_loop, power->charger_irq, QuonEventLoopEventIn,
                                        power_charger_interrupt, power);
    QUON_LOG_I(TAG, "Configuring interrupt source");
    quon_hal_gpio_init(&gpio_charger_int, QuonHalGpioModeInterruptFall, QuonHalGpioPullNo, QuonHalGpioSpeedLow);
    quon_hal_gpio_add_int_callback(&gpio_charger_int, power_charger_pin_callback, power);

    QUON_LOG_I(TAG, "Initializing charger");
    quon_hal_i2c_acquire(power->i2c);
    // A missing charger is only logged here; the first update's failed read is what stops the
    // system.
    power->state.charger_alive = bq25798_probe(power->i2c);
    if(power->state.charger_alive) {
        QUON_LOG_I(TAG, "Charger is ready");
        // A present charger that cannot be reset or configured stops start-up.
        quon_check(bq25798_reset(power->i2c) && bq25798_configure(power->i2c));
    } else {
        QUON_LOG_E(TAG, "Charger is absent");
    }

    // Without a charger this read fails and the status stays blank (no USB, no battery); the
    // first update then stops the system, as the board cannot run without its charger.
    Bq25798Status status = {};
    if(!bq25798_read_status(power->i2c, &status)) std::memset(&status, 0, sizeof(status));
    power->state.usb_connected = bq25798_status_vbus_present(&status);
    power->state.battery_ready = bq25798_status_battery_present(&status);
    // The starting presence is announced once here, because the update publishes only on later
    // changes.
    if(power->state.battery_ready) {
        power_publish(power, PowerEventBatteryPresent);
        QUON_LOG_I(TAG, "Battery is present");
    } else {
        power_publish(power, PowerEventBatteryNotPresent);
        QUON_LOG_I(TAG, "Battery is not present");
    }

    bq25798_set_charge_current_limit(power->i2c, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(power->i2c, POWER_CHARGE_VOLTAGE_MV);
    quon_hal_i2c_release(power->i2c);
}

extern "C" int32_t power_srv_app(void* context) {
    (void)context;
    Power* power = power_alloc();
    power_start(power);
    // The record is created only after start-up, so other threads that open it reach a configured
    // service.
    quon_record_create(RECORD_POWER, power);
    QUON_LOG_I(TAG, "Running event loop");
    quon_event_loop_run(power->event_loop);
    quon_crash("PowerSrv loop ended");
}
