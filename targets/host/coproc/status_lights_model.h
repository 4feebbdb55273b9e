#pragma once

// The co-processor's status lights: what a 4-byte command (preset, then blue, green, red) makes
// them show over time. Off is dark; a static colour stays; fade breathes the colour between full
// and dark every 2 s; the rainbow gradient runs once round the colour wheel every 3 s (the
// command's colour is not used). The colour reported is that of the first light.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace coproc {

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

class StatusLightsModel {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFadePeriodMs = 2000;
    static constexpr int kRainbowPeriodMs = 3000;
    static constexpr int kFrameMs = 40; // how often an animated preset's colour is reported

    /// False for a message that is not 4 bytes or names no preset (the lights keep what they show).
    bool command(const uint8_t* data, size_t size, Clock::time_point now);
    /// What the first light shows `now`.
    Rgb shown(Clock::time_point now) const;
    /// The colour of the current preset `elapsed_ms` after its command.
    Rgb shown_after(int64_t elapsed_ms) const;
    bool animated() const { return preset_ == 2 || preset_ == 3; }

private:
    uint8_t preset_ = 0;
    Rgb colour_{0, 0, 0};
    Clock::time_point since_{};
};

} // namespace coproc
