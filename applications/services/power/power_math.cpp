/*
 * Estimates charge, battery temperature and battery state from plain numbers. Charge comes from
 * four 21-point voltage tables, one entry per 5 % step. There is a low-current and a high-current
 * table each for charging and discharging, read by linear interpolation and then blended by the
 * size of the current. Temperature converts the thermistor reading through its resistor divider
 * and the Beta equation, and the battery state follows a three-level hysteresis on the filtered
 * voltage.
 */
#include "power_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kTableEntries = 21; // 0 %, 5 %, ... 100 %
using Curve = float[kTableEntries];

// battery voltage (mV) at each 5 % step of charge
constexpr Curve kDischargingLow = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                                   3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr Curve kDischargingHigh = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                                    3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr Curve kChargingLow = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                                3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
constexpr Curve kChargingHigh = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
                                 3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};

// The curves were measured at these currents; between them the estimate is interpolated.
constexpr float kLowCurrentMa = 300.0f;
constexpr float kCurrentSpanMa = 2200.0f;

// Interpolates linearly between the two entries around the voltage. With kDischargingLow and 3300
// mV, the first entry above is 3309 at index 4, giving 15 + 5 × (3300 − 3213) / (3309 − 3213) ≈
// 19.5 %. A voltage at or below the first entry gives 0, and one not below the last entry gives
// 100.
float curve_percent(const Curve& curve, float voltage_mv) {
    if(voltage_mv <= curve[0]) return 0.0f;
    for(int i = 1; i < kTableEntries; i++) {
        // the first entry above the voltage: its predecessor is at or below it, so the step
        // is never zero even where the curve has equal entries
        if(curve[i] > voltage_mv) {
            return 5.0f * (i - 1) + 5.0f * (voltage_mv - curve[i - 1]) / (curve[i] - curve[i - 1]);
        }
    }
    return 100.0f;
}

// thermistor network: bias resistor and parallel resistor (ohm), thermistor data
constexpr double kBiasOhm = 5230.0;
constexpr double kParallelOhm = 31600.0;
constexpr double kNominalOhm = 10000.0;
constexpr double kBeta = 3380.0;
constexpr double kNominalKelvin = 298.15;
constexpr double kZeroCelsiusKelvin = 273.15;

} // namespace

uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging) {
    // A current of zero or below still selects the discharging curves, even while the charger
    // reports charging.
    const bool charging = is_charging && current_ma > 0;
    const float p_low = curve_percent(charging ? kChargingLow : kDischargingLow, voltage_mv);
    const float p_high = curve_percent(charging ? kChargingHigh : kDischargingHigh, voltage_mv);
    const float current = std::fabs(static_cast<float>(current_ma));
    // Blends by current: 300 mA gives the low table, 2500 mA the high one, and 1400 mA the
    // midpoint. Currents outside that span extrapolate, hence the clamp, and the cast then
    // truncates, so 19.5 becomes 19.
    float percent = p_low + (p_high - p_low) * (current - kLowCurrentMa) / kCurrentSpanMa;
    percent = std::clamp(percent, 0.0f, 100.0f);
    return static_cast<uint8_t>(percent);
}

float power_get_temperature_battery_celsius(float percent) {
    const double p = 1.0 - percent / 100.0;
    if(!(p > 0.0 && p < 1.0)) return NAN;
    // Undoes the divider: the thermistor's conductance is the divider's total minus the parallel
    // resistor's share. A result of zero or below cannot come from a working thermistor.
    const double conductance = p / ((1.0 - p) * kBiasOhm) - 1.0 / kParallelOhm;
    if(conductance <= 0.0) return NAN;
    const double r = 1.0 / conductance;
    // This is the Beta equation. At r = 10 kΩ the log is zero, and the result is 298.15 − 273.15 =
    // 25 °C.
    return static_cast<float>(1.0 / (std::log(r / kNominalOhm) / kBeta + 1.0 / kNominalKelvin) - kZeroCelsiusKelvin);
}

// Examples: from Normal, 3200 mV gives Low; from Low, 3400 mV stays Low until the voltage passes
// 3500; from Critical, 3350 mV rises only to Low.
PowerBatteryState power_battery_state_next(PowerBatteryState current, float voltage_mv, bool is_charging) {
    if(is_charging) return PowerBatteryStateNormal;
    switch(current) {
    case PowerBatteryStateNormal:
        if(voltage_mv < POWER_BATTERY_CRITICAL_BELOW_MV) return PowerBatteryStateCritical;
        if(voltage_mv < POWER_BATTERY_LOW_BELOW_MV) return PowerBatteryStateLow;
        return PowerBatteryStateNormal;
    case PowerBatteryStateLow:
        if(voltage_mv > POWER_BATTERY_NORMAL_ABOVE_MV) return PowerBatteryStateNormal;
        if(voltage_mv < POWER_BATTERY_CRITICAL_BELOW_MV) return PowerBatteryStateCritical;
        return PowerBatteryStateLow;
    case PowerBatteryStateCritical:
        if(voltage_mv > POWER_BATTERY_NORMAL_ABOVE_MV) return PowerBatteryStateNormal;
        if(voltage_mv > POWER_BATTERY_LOW_BELOW_MV) return PowerBatteryStateLow;
        return PowerBatteryStateCritical;
    }
    // Reached only for a value outside the three states, which is returned unchanged.
    return current;
}

const char* power_battery_state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal: return "Normal";
    case PowerBatteryStateLow: return "Low";
    case PowerBatteryStateCritical: return "Critical";
    }
    return "?";
}
