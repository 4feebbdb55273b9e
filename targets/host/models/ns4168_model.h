#pragma once

// NS4168 class-D amplifier: its single control line switches it on and chooses the high-pass
// filter by a train of short low pulses. A low phase longer than 50 µs starts a new train
// (its rising edge is pulse one); each following short low pulse adds one. The line held low
// switches the amplifier off.

#include <cstdint>
#include <mutex>

namespace board {

class Ns4168Model {
public:
    /// A level change of the control line at `time_us` (monotonic microseconds).
    void line_changed(bool level, uint64_t time_us);

    bool enabled() const;
    /// Number of pulses of the last train (0 while off).
    unsigned pulse_count() const;
    /// High-pass corner in Hz chosen by the pulse count (0 when off or unknown).
    unsigned high_pass_hz() const;

private:
    mutable std::mutex mutex_;
    bool level_ = false;
    uint64_t last_change_us_ = 0;
    unsigned pulses_ = 0;
};

} // namespace board
