/*
 * Replays the driver chain's link one clock at a time. feed_link splits bytes into latch/data
 * pairs. clock shifts data into a 144-bit register and counts how long latch enable stays high.
 * The falling edge hands that count to command. Data Latch moves three pixels into building_,
 * which is copied to shown_ once all 384 groups have arrived. The queries read the result under
 * the same mutex.
 */
#include "led_matrix_model.h"

namespace board {

unsigned LedMatrixModel::pixel_of_transmit_index(unsigned t) {
    // Example: t = 50 gives g = 16, r = 2 and row 0, so y = 15 and x = 50/48 + 0 × 24 = 1, which
    // is pixel 15 × 72 + 1 = 1081. t = 0 lands at x = 48 on the same row.
    unsigned g = t / 3, r = t % 3, row = g % 16;
    unsigned y = row < 8 ? 15 - row : row - 8;
    unsigned x = t / 48 + (2 - r) * 24;
    return y * kWidth + x;
}

void LedMatrixModel::feed_link(const uint8_t* bytes, size_t size) {
    std::lock_guard lock(mutex_);
    for(size_t i = 0; i < size; i++) {
        for(int shift = 6; shift >= 0; shift -= 2) {
            uint8_t pair = bytes[i] >> shift & 0x03;
            clock(pair & 0x02, pair & 0x01);
        }
    }
    // the link idles with latch enable low once a transfer ends
    if(latch_high_) {
        latch_high_ = false;
        command(latch_clocks_);
    }
}

void LedMatrixModel::clock(bool latch, bool data) {
    // The command runs before this clock's bit is shifted, so the words it reads end with the bits
    // that were clocked while latch enable was high.
    if(latch_high_ && !latch) {
        latch_high_ = false;
        command(latch_clocks_);
    }
    // shift one data bit through the 144-bit chain
    for(unsigned i = 0; i < shift_.size(); i++) {
        // Bits move toward shift_[0]. Each word takes the top bit of the next word, and the last
        // word takes the new bit, so the oldest word sits first.
        uint16_t carry = i + 1 < shift_.size() ? shift_[i + 1] >> 15 : data;
        shift_[i] = static_cast<uint16_t>(shift_[i] << 1 | carry);
    }
    if(latch) {
        // A new high run restarts the count. For example, two high clocks followed by a low one
        // give command(2), which matches no case.
        if(!latch_high_) latch_clocks_ = 0;
        latch_high_ = true;
        latch_clocks_++;
    }
}

uint16_t LedMatrixModel::word_back(unsigned index) const {
    return shift_[shift_.size() - 1 - index];
}

void LedMatrixModel::command(unsigned clocks) {
    // Without power, commands do nothing, but clock still shifts bits in.
    if(!powered_) return;
    switch(clocks) {
    case DataLatch: {
        for(unsigned p = 0; p < 3; p++) {
            // The oldest three words form the group's first pixel, and each pixel takes blue,
            // green and red in that order.
            Rgb16& px = building_[pixel_of_transmit_index(group_ * 3 + p)];
            px.blue = word_back(8 - p * 3);
            px.green = word_back(7 - p * 3);
            px.red = word_back(6 - p * 3);
        }
        if(++group_ == kGroups) {
            group_ = 0;
            shown_ = building_;
            frames_++;
        }
        break;
    }
    case Vsync:
        // Restarts the frame without publishing the partial building_.
        group_ = 0;
        vsyncs_++;
        break;
    case WriteCfg1:
    case WriteCfg2:
    case WriteCfg3:
    case WriteCfg4: {
        // Counts 4, 6, 8 and 10 map to registers 1 to 4. Chip 0 gets the last word shifted in.
        unsigned n = (clocks - WriteCfg1) / 2 + 1;
        // sent as third, second, first: the first value ends nearest the controller
        for(unsigned chip = 0; chip < 3; chip++) config_[n][chip] = word_back(chip);
        break;
    }
    case EnableOperation: operating_ = true; break;
    case DisableOperation: operating_ = false; break;
    default: break; // Preactive, reads and test modes change nothing visible
    }
}

void LedMatrixModel::set_scan_table(const uint8_t* table, size_t size) {
    std::lock_guard lock(mutex_);
    bool on = size > 0;
    for(size_t i = 0; i < size; i++) on = on && !(table[i] & 0x20);
    // An empty table counts as blanked. rows_on_since_ is set only on the change from blanked to
    // on, so resending an unblanked table keeps the earlier frame count.
    if(on && !rows_on_) rows_on_since_ = frames_;
    if(!on) rows_on_since_ = 0;
    rows_on_ = on;
    scan_table_.assign(table, table + size);
}

void LedMatrixModel::set_power(bool on) {
    std::lock_guard lock(mutex_);
    // Only a falling power line clears state. frames_, vsyncs_, the scan table and rows_on_ are
    // kept.
    if(powered_ && !on) {
        shift_.fill(0);
        building_.fill({});
        shown_.fill({});
        for(auto& c : config_) c.fill(0);
        operating_ = false;
        group_ = 0;
        latch_high_ = false;
    }
    powered_ = on;
}

std::array<LedMatrixModel::Rgb16, LedMatrixModel::kPixels> LedMatrixModel::picture() const {
    std::lock_guard lock(mutex_);
    if(powered_ && operating_ && rows_on_) return shown_;
    return {};
}

std::array<LedMatrixModel::Rgb16, LedMatrixModel::kPixels> LedMatrixModel::latched_frame() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

bool LedMatrixModel::lit() const {
    std::lock_guard lock(mutex_);
    return powered_ && operating_ && rows_on_;
}

bool LedMatrixModel::rows_on() const {
    std::lock_guard lock(mutex_);
    return rows_on_;
}

bool LedMatrixModel::operating() const {
    std::lock_guard lock(mutex_);
    return operating_;
}

uint16_t LedMatrixModel::config(unsigned n, unsigned chip) const {
    std::lock_guard lock(mutex_);
    return n >= 1 && n <= 4 && chip < 3 ? config_[n][chip] : 0;
}

uint32_t LedMatrixModel::frames_completed() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

uint32_t LedMatrixModel::vsync_count() const {
    std::lock_guard lock(mutex_);
    return vsyncs_;
}

std::vector<uint8_t> LedMatrixModel::scan_table() const {
    std::lock_guard lock(mutex_);
    return scan_table_;
}

uint32_t LedMatrixModel::rows_on_since_frame() const {
    std::lock_guard lock(mutex_);
    return rows_on_since_;
}

} // namespace board
