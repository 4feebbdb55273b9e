#pragma once

// Power service: the battery charger and the USB-PD sink. Once a second it reads the charger,
// keeps a filtered battery voltage, estimates the charge, tracks battery presence, the USB
// connection and the Normal/Low/Critical battery state, and announces changes on its pubsub.
// It negotiates a higher USB-PD voltage when the source offers one and carries out power-off
// and the reboot variants. Record "power" holds the Power object.

#include "power_math.h"

#include <containers/pipe.h>
#include <core/pubsub.h>
#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

#define POWER_PD_CAPABILITIES_MAX 7
#define POWER_CHARGE_CURRENT_MAX_MA 1500

typedef struct Power Power;

/// Snapshot of the charger's state, as of the last once-a-second update.
typedef struct {
    bool is_charging;             // trickle, pre-charge, fast, taper or top-off
    bool is_full_charged;         // termination (charge done)
    bool charge_enabled;          // charging allowed (power_charge_enable)
    uint8_t charge;               // estimated charge, percent
    int32_t current_battery;      // mA, positive while charging
    uint32_t current_usb;         // mA
    float voltage_battery;        // filtered, mV
    float voltage_usb;            // mV
    float temperature_charger;    // die temperature, °C
    float temperature_battery;    // thermistor reading, percent of the bias
    uint32_t charge_ilim_usb;     // input current limit in force, mA
    uint32_t charge_ilim_battery; // charge current limit in force, mA
    struct {
        uint8_t charger_status[5]; // registers 0x1B..0x1F
        uint8_t charger_fault[2];  // registers 0x20, 0x21
    } debug;
} PowerInfo;

typedef struct {
    uint32_t voltage_min; // mV
    uint32_t voltage_max; // mV, equal to the minimum for a fixed supply
    uint32_t current_max; // mA
    uint8_t pdo_id;       // object position in the source's list, from 1
    bool is_fixed;
} PowerPdCapability;

typedef struct {
    uint8_t cap_number;            // source capabilities kept
    uint8_t cc_line;               // 0 detached, 1 CC1, 2 CC2
    uint8_t cap_id;                // object position of the contract in force, 0 none
    uint32_t voltage_set;          // mV
    uint32_t current_max;          // mA
    uint32_t passive_mode_current; // mA, from the Type-C current advertisement
    PowerPdCapability cap[POWER_PD_CAPABILITIES_MAX];
} PowerPdInfo;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

/// Message of the power pubsub.
typedef struct {
    uint8_t type; // PowerEventType
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,  // charger system power reset: the whole board restarts
    PowerRebootNormal = 1,    // co-processor reset, then microcontroller reset
    PowerRebootNormalU5 = 2,  // microcontroller reset only
    PowerRebootNormal917 = 3, // co-processor reset only (returns)
    PowerRebootDfuU5 = 4,     // jump to the microcontroller's DFU boot loader
    PowerRebootDfu917 = 5,    // co-processor reset into its boot loader (returns)
} PowerRebootMode;

/// Service entry ("PowerSrv"): never returns.
int32_t power_srv_app(void* context);

/// Pubsub of PowerEvent. Callbacks run in the power service's thread.
QuonPubSub* power_get_pubsub(Power* power);

void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* pd_info);
/// The charger reports VBUS present.
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);

/// Allows or forbids charging.
void power_charge_enable(Power* power, bool enable);
/// Charge current limit; above POWER_CHARGE_CURRENT_MAX_MA is a programming error.
void power_set_charge_current(Power* power, uint32_t current_ma);
/// Asks the PD source for `voltage_mv` at the best current it offers; ignored until the
/// battery is ready and PD runs.
void power_set_pd_mode(Power* power, uint32_t voltage_mv);

/// False (nothing done) while USB is connected: the charger enters ship mode only once the
/// adapter is gone. Otherwise queues the power-off and returns true.
bool power_off(Power* power);
/// Carries out `mode`; returns only for the modes that leave the microcontroller running
/// (PowerRebootNormal917 and PowerRebootDfu917).
void power_reboot(Power* power, PowerRebootMode mode);

/// A new PD contract (or the passive Type-C current) from the PD sink; queued, not waited for.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

/// The "power" shell command.
void power_cli_command(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
