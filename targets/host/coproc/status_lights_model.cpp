/*
 * Turns a 4-byte status-light command into the colour the first light shows at a given moment.
 * command stores the preset, the colour and the time the command arrived. shown reduces the time
 * since then to milliseconds for shown_after, which computes the colour for preset 0 (dark), 1
 * (static), 2 (fade) or 3 (rainbow).
 */
#include "status_lights_model.h"

#include <cmath>

namespace coproc {

namespace {
constexpr double kPi = 3.14159265358979323846;

uint8_t scaled(uint8_t value, double level) {
    return static_cast<uint8_t>(std::lround(value * level));
}

// Hue 0..360 at full saturation and value.
Rgb wheel(double hue) {
    const double h = std::fmod(hue, 360.0) / 60.0;
    const double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
    double r = 0, g = 0, b = 0;
    // Each sector of 60 degrees has one ramping channel: hue 180 gives h = 3 and x = 1, which is
    // sector 3, cyan (0, 255, 255).
    switch(static_cast<int>(h)) {
    case 0: r = 1, g = x; break;
    case 1: r = x, g = 1; break;
    case 2: g = 1, b = x; break;
    case 3: g = x, b = 1; break;
    case 4: r = x, b = 1; break;
    default: r = 1, b = x; break;
    }
    return {scaled(255, r), scaled(255, g), scaled(255, b)};
}
} // namespace

bool StatusLightsModel::command(const uint8_t* data, size_t size, Clock::time_point now) {
    if(size != 4 || data[0] > 3) return false;
    preset_ = data[0];
    // The bytes after the preset arrive as blue, green, red, so they are stored in reverse.
    colour_ = {data[3], data[2], data[1]};
    // Resetting since_ restarts fade and rainbow from their beginning on every accepted command.
    since_ = now;
    return true;
}

Rgb StatusLightsModel::shown(Clock::time_point now) const {
    return shown_after(std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count());
}

Rgb StatusLightsModel::shown_after(int64_t elapsed_ms) const {
    switch(preset_) {
    case 1: return colour_;
    case 2: {
        // full at the command, dark half a period later
        const double phase = static_cast<double>(elapsed_ms % kFadePeriodMs) / kFadePeriodMs;
        // The level is 1 at 0 ms, 0.5 at 500 ms and 0 at 1000 ms; at 500 ms a red of 200 shows
        // 100.
        const double level = (1.0 + std::cos(2.0 * kPi * phase)) / 2.0;
        return {scaled(colour_.red, level), scaled(colour_.green, level), scaled(colour_.blue, level)};
    }
    case 3: return wheel(360.0 * static_cast<double>(elapsed_ms % kRainbowPeriodMs) / kRainbowPeriodMs);
    default: return {0, 0, 0};
    }
}

} // namespace coproc
