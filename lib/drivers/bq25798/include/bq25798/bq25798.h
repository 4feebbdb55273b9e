#pragma once

// Texas Instruments BQ25798 battery charger on the I2C bus. Every call needs the bus acquired
// through `handle` (quon_hal_i2c_acquire) by the caller, who can so keep a sequence of reads
// together; each returns true when all its transfers succeeded.

#include <quon_hal_i2c.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25798_ADDRESS 0xD6 // 0x6B in 7-bit form
#define BQ25798_TIMEOUT_MS 50

#define BQ25798_INPUT_CURRENT_MAX_MA 3300
#define BQ25798_CHARGE_CURRENT_MAX_MA 5000
#define BQ25798_CHARGE_VOLTAGE_MAX_MV 4200
#define BQ25798_INPUT_CURRENT_DEFAULT_MA 500

/// Power-path switch modes.
typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,   // ship mode: battery cut from the system until a wake event
    Bq25798PowerReset = 3, // system power reset
} Bq25798Power;

/// Charge state of status register 0x1C, bits 7..5.
typedef enum {
    Bq25798ChargeStateNotCharging = 0,
    Bq25798ChargeStateTrickle = 1,
    Bq25798ChargeStatePreCharge = 2,
    Bq25798ChargeStateFast = 3,
    Bq25798ChargeStateTaper = 4,
    Bq25798ChargeStateTopOff = 6,
    Bq25798ChargeStateDone = 7,
} Bq25798ChargeState;

/// Raw status registers 0x1B to 0x1F and fault registers 0x20, 0x21.
typedef struct {
    uint8_t status[5];
    uint8_t fault[2];
} Bq25798Status;

/// Interrupt flag bits (registers 0x22..0x25 as one little-endian value).
#define BQ25798_FLAG_VBUS_PRESENT (1u << 0)

typedef struct {
    uint16_t usb_current_ma;
    int16_t battery_current_ma; // positive while charging
    uint16_t usb_voltage_mv;
    uint16_t battery_voltage_mv;
    uint16_t system_voltage_mv;
    float thermistor_percent; // thermistor reading, percent of the bias
    float die_temperature_c;
} Bq25798Adc;

/// Reads the part information; true when the part number is the BQ25798's. Logs what it read.
bool bq25798_probe(QuonHalI2cBusHandle* handle);
/// Puts every register back to its power-on value.
bool bq25798_reset(QuonHalI2cBusHandle* handle);
/// The board's configuration: watchdog off, only the VBUS-present interrupt, ADC running
/// continuously, and the 500 mA input current limit.
bool bq25798_configure(QuonHalI2cBusHandle* handle);

/// Limits; a value above the maximum is a programming error.
bool bq25798_set_input_current_limit(QuonHalI2cBusHandle* handle, uint32_t current_ma);
bool bq25798_set_charge_current_limit(QuonHalI2cBusHandle* handle, uint32_t current_ma);
bool bq25798_set_charge_voltage_limit(QuonHalI2cBusHandle* handle, uint32_t voltage_mv);

bool bq25798_charge_enable(QuonHalI2cBusHandle* handle, bool enable);
bool bq25798_adc_enable(QuonHalI2cBusHandle* handle, bool enable);
bool bq25798_set_power(QuonHalI2cBusHandle* handle, Bq25798Power mode);

bool bq25798_read_status(QuonHalI2cBusHandle* handle, Bq25798Status* status);
bool bq25798_read_adc(QuonHalI2cBusHandle* handle, Bq25798Adc* adc);
/// Reads (and so clears) the four interrupt flag registers.
bool bq25798_read_interrupt_flags(QuonHalI2cBusHandle* handle, uint32_t* flags);

bool bq25798_status_vbus_present(const Bq25798Status* status);
bool bq25798_status_battery_present(const Bq25798Status* status);
Bq25798ChargeState bq25798_status_charge_state(const Bq25798Status* status);

#ifdef __cplusplus
}
#endif
