#include "power_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(PowerMath, ChargeEstimateInterpolatesCurvesAndCurrent) {
    // charging at 1000 mA, 3800 mV: the low-current charging curve gives 50 + 5 * 23 / 43, the
    // high-current one 40 + 5 * 1 / 46; 700 of the 2200 mA span lies between them
    const double p_low = 50 + 5.0 * 23 / 43, p_high = 40 + 5.0 * 1 / 46;
    const double expected = p_low + (p_high - p_low) * 700 / 2200; // 48.68
    EXPECT_EQ(power_get_battery_charge(3800, 1000, true), static_cast<uint8_t>(expected));
    EXPECT_EQ(power_get_battery_charge(3800, 1000, true), 48);

    const struct {
        float mv;
        int32_t ma;
        bool charging;
        uint8_t percent;
    } cases[] = {
        {3707, -300, false, 50},  // exactly a table entry, at the low-current curve
        {3563, -2500, false, 50}, // the same percent on the high-current curve
        {3707, 300, false, 50},   // current sign ignored when not charging
        {3800, -1000, true, 64},  // "charging" with a negative current uses the discharging curves
        {2600, -300, false, 0},   // at the first entry
        {2000, -300, false, 0},   {4200, -300, false, 100}, // above every entry
        {4300, 2500, true, 100},                            // the high-current charging curve ends in equal entries
        {4250, 2500, true, 87},   // 2500 mA: all high-current curve, halfway from 4200 (85 %) to 4300 (90 %)
        {3000, -5000, false, 14}, // beyond the high current: extrapolated past the high curve's 9.9 %
        {2610, 0, false, 0},      // below the low current: extrapolated and limited at 0
    };
    for(const auto& c : cases)
        EXPECT_EQ(power_get_battery_charge(c.mv, c.ma, c.charging), c.percent) << c.mv << " mV " << c.ma << " mA";
}

TEST(PowerMath, BatteryStateHysteresis) {
    struct Step {
        float mv;
        bool charging;
        PowerBatteryState state;
    };
    // each walk starts from Normal
    const std::vector<std::vector<Step>> walks = {
        {{3320, false, PowerBatteryStateNormal},
         {3290, false, PowerBatteryStateLow},
         {3400, false, PowerBatteryStateLow},
         {3500, false, PowerBatteryStateLow},
         {3501, false, PowerBatteryStateNormal}},
        {{3099, false, PowerBatteryStateCritical},
         {3300, false, PowerBatteryStateCritical},
         {3301, false, PowerBatteryStateLow},
         {3099, false, PowerBatteryStateCritical},
         {3600, false, PowerBatteryStateNormal}},
        {{3100, false, PowerBatteryStateLow},
         {3000, true, PowerBatteryStateNormal},
         {3000, false, PowerBatteryStateCritical}},
    };
    for(size_t w = 0; w < walks.size(); w++) {
        PowerBatteryState state = PowerBatteryStateNormal;
        for(const Step& s : walks[w]) {
            state = power_battery_state_next(state, s.mv, s.charging);
            EXPECT_EQ(state, s.state) << "walk " << w << " at " << s.mv << " mV";
        }
    }
    EXPECT_STREQ(power_battery_state_name(PowerBatteryStateCritical), "Critical");
    EXPECT_STREQ(power_battery_state_name(PowerBatteryStateLow), "Low");
}

TEST(PowerMath, ThermistorReadingToCelsius) {
    // the divider a 10 kΩ B 3380 thermistor with 31.6 kΩ in parallel forms under a 5.23 kΩ bias
    auto reading_at = [](double celsius) {
        double r = 10000.0 * std::exp(3380.0 * (1.0 / (celsius + 273.15) - 1.0 / 298.15));
        double network = 1.0 / (1.0 / r + 1.0 / 31600.0);
        return 100.0 * network / (5230.0 + network);
    };
    for(double celsius : {-20.0, 0.0, 25.0, 45.0, 60.0})
        EXPECT_NEAR(power_get_temperature_battery_celsius(static_cast<float>(reading_at(celsius))), celsius, 0.05)
            << celsius;
    EXPECT_NEAR(power_get_temperature_battery_celsius(59.18f), 25.0f, 0.1f);
    // shorted sensor (0 %), open sensor (the parallel resistor alone gives 85.8 %), nonsense
    for(float broken : {0.0f, 90.0f, 100.0f, 120.0f, -5.0f})
        EXPECT_TRUE(std::isnan(power_get_temperature_battery_celsius(broken))) << broken;
}
