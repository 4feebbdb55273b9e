#pragma once

// The power service's arithmetic, free of hardware and threads: the charge estimate from the
// battery's voltage curves, the battery state with its hysteresis, and the thermistor reading
// converted to a temperature.

#include <cstdint>

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

/// Thresholds of the battery state, filtered voltage in mV.
#define POWER_BATTERY_CRITICAL_BELOW_MV 3100.0f
#define POWER_BATTERY_LOW_BELOW_MV 3300.0f
#define POWER_BATTERY_NORMAL_ABOVE_MV 3500.0f

/// Estimated charge in percent (0..100) from the battery voltage and current: the charging
/// curves when charging with a positive current, the discharging curves otherwise, each
/// interpolated between its low- and high-current table by the size of the current.
uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging);

/// Battery temperature in °C from the thermistor reading (percent of the bias) of the board's
/// 10 kΩ, B = 3380 thermistor network. NaN for a reading no intact thermistor can give (open or
/// shorted sensor), rather than a made-up temperature.
float power_get_temperature_battery_celsius(float percent);

/// The state after `current` for this filtered voltage. Charging always counts as Normal;
/// otherwise a state is left only past its threshold, so a voltage wavering around one
/// threshold does not flip the state back and forth.
PowerBatteryState power_battery_state_next(PowerBatteryState current, float voltage_mv, bool is_charging);

const char* power_battery_state_name(PowerBatteryState state);
