#include "battery_model.h"

#include <algorithm>
#include <iterator>

namespace board {

namespace {

struct Point {
    double percent;
    double mv;
};

// Open-circuit voltage of a lithium-ion cell against its state of charge; past 100 % the line
// goes on to 4.5 V so a voltage set above full stays what it was set to.
constexpr Point kCurve[] = {{0, 2000},  {1, 2800},  {3, 3100},  {5, 3300},   {10, 3450},
                            {20, 3600}, {30, 3680}, {40, 3740}, {50, 3800},  {60, 3870},
                            {70, 3950}, {80, 4040}, {90, 4120}, {100, 4200}, {105, 4500}};
constexpr double kMaxPercent = 105;

} // namespace

void BatteryModel::set_voltage(unsigned mv) {
    double v = std::clamp(static_cast<double>(mv), kCurve[0].mv, std::prev(std::end(kCurve))->mv);
    for(size_t i = 1; i < std::size(kCurve); i++) {
        if(v <= kCurve[i].mv) {
            const Point &a = kCurve[i - 1], &b = kCurve[i];
            percent_ = a.percent + (b.percent - a.percent) * (v - a.mv) / (b.mv - a.mv);
            return;
        }
    }
    percent_ = kMaxPercent;
}

double BatteryModel::voltage_mv() const {
    for(size_t i = 1; i < std::size(kCurve); i++) {
        if(percent_ <= kCurve[i].percent) {
            const Point &a = kCurve[i - 1], &b = kCurve[i];
            return a.mv + (b.mv - a.mv) * (percent_ - a.percent) / (b.percent - a.percent);
        }
    }
    return std::prev(std::end(kCurve))->mv;
}

void BatteryModel::flow(double current_ma, double ms) {
    double mah = current_ma * ms / 3600000.0;
    percent_ = std::clamp(percent_ + 100.0 * mah / capacity_mah_, 0.0, kMaxPercent);
}

} // namespace board
