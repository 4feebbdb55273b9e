/*
 * Counts pulses on the amplifier's control line. A rising edge after a low phase of 50 µs or more
 * starts the count at 1, as does the very first rise. A rising edge after a shorter low adds one.
 */
#include "ns4168_model.h"

namespace board {

namespace {
constexpr uint64_t kTrainStartLowUs = 50;
} // namespace

void Ns4168Model::line_changed(bool level, uint64_t time_us) {
    std::lock_guard lock(mutex_);
    // Repeated levels are dropped, so last_change_us_ always marks the last real edge.
    if(level == level_) return;
    if(level) {
        bool long_low = time_us - last_change_us_ >= kTrainStartLowUs;
        pulses_ = long_low || pulses_ == 0 ? 1 : pulses_ + 1;
    }
    level_ = level;
    last_change_us_ = time_us;
}

bool Ns4168Model::enabled() const {
    std::lock_guard lock(mutex_);
    return level_;
}

unsigned Ns4168Model::pulse_count() const {
    std::lock_guard lock(mutex_);
    return level_ ? pulses_ : 0;
}

unsigned Ns4168Model::high_pass_hz() const {
    static constexpr unsigned kCorners[13] = {0, 28, 0, 40, 65, 120, 240, 458, 910, 1820, 3500, 6600, 20};
    unsigned count = pulse_count();
    // A count of 13 or more gives 0.
    return count < 13 ? kCorners[count] : 0;
}

} // namespace board
