#include "bh1730_model.h"

#include <algorithm>
#include <cmath>

namespace board {

namespace {
constexpr uint8_t kControl = 0x00, kTiming = 0x01, kGain = 0x07, kId = 0x12, kData0 = 0x14;
constexpr uint8_t kControlPower = 0x01, kControlAdcEnable = 0x02, kControlAdcValid = 0x10;
// lux per count of channel 0 at gain 1 and 102.6 ms with D1 = 0.2 × D0 (first formula band)
constexpr double kRatio = 0.2;
constexpr double kLuxPerCount = 1.290 - 2.733 * kRatio;
} // namespace

void Bh1730Model::reset() {
    regs_.fill(0);
    regs_[kTiming] = 0xDA;
    regs_[kId] = kPartId;
    pointer_ = 0;
}

void Bh1730Model::measure() {
    const bool on = (regs_[kControl] & (kControlPower | kControlAdcEnable)) == (kControlPower | kControlAdcEnable);
    uint16_t d0 = 0, d1 = 0;
    if(on) {
        static constexpr double kGains[4] = {1, 2, 64, 128};
        double gain = kGains[regs_[kGain] & 0x03];
        double integration_ms = 2.8 * 0.964 * (256 - regs_[kTiming]); // internal clock cycles
        // lux as the formula sees it before its gain and integration-time correction
        double scaled = state_.get().lux * gain * integration_ms / 102.6;
        long c1 = std::clamp(std::lround(scaled / kLuxPerCount * kRatio), 0L, 65535L);
        // channel 0 chosen after rounding channel 1, so the formula lands on the lux closely
        long c0 = std::clamp(std::lround((scaled + 2.733 * static_cast<double>(c1)) / 1.290), 0L, 65535L);
        d0 = static_cast<uint16_t>(c0);
        d1 = static_cast<uint16_t>(c1);
        regs_[kControl] |= kControlAdcValid;
    } else {
        regs_[kControl] &= static_cast<uint8_t>(~kControlAdcValid);
    }
    regs_[kData0] = d0 & 0xFF;
    regs_[kData0 + 1] = d0 >> 8;
    regs_[kData0 + 2] = d1 & 0xFF;
    regs_[kData0 + 3] = d1 >> 8;
}

bool Bh1730Model::i2c_write(const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    if(silent_) return false;
    uint8_t command = data[0];
    if((command & 0x80) == 0) return false; // not a command byte: the chip does not acknowledge
    if((command & 0x60) == 0x60) {
        // special commands: 0xE4 software reset; interrupt reset and manual stop are no-ops here
        if(command == 0xE4) reset();
        return size == 1;
    }
    pointer_ = command & 0x1F;
    for(size_t i = 1; i < size; i++) {
        uint8_t reg = pointer_++ & 0x1F;
        if(reg == kId || (reg >= kData0 && reg <= kData0 + 3)) continue; // read-only
        regs_[reg] = data[i];
    }
    return true;
}

bool Bh1730Model::i2c_read(uint8_t* data, size_t size) {
    std::lock_guard lock(mutex_);
    if(silent_) return false;
    measure();
    for(size_t i = 0; i < size; i++) data[i] = regs_[pointer_++ & 0x1F];
    return true;
}

uint8_t Bh1730Model::peek(uint8_t reg) {
    std::lock_guard lock(mutex_);
    measure();
    return regs_[reg & 0x1F];
}

void Bh1730Model::set_silent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

bool Bh1730Model::silent() const {
    std::lock_guard lock(mutex_);
    return silent_;
}

} // namespace board
