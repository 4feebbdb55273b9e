/*
 * Holds the cable's state (attached, CC line, advertisement level) and the two callback sets under
 * one mutex. Plugging, pulling and level changes notify the near side through cc_changed, and the
 * far end through cable when attachment flips. Messages and Hard Resets cross only while attached,
 * and those from the board only on the attached CC line.
 */
#include "typec_port.h"

namespace board {

// Callbacks are copied under the lock and called outside it: a callback may come straight back
// into the port (an answer sent from the receiving side's handler).

void TypecPort::set_near_side(NearSide side) {
    std::lock_guard lock(mutex_);
    near_ = std::move(side);
}

void TypecPort::set_far_end(FarEnd end) {
    std::lock_guard lock(mutex_);
    far_ = std::move(end);
}

void TypecPort::set_cable(bool attached, unsigned cc_line) {
    std::function<void()> cc_changed;
    std::function<void(bool)> cable;
    {
        std::lock_guard lock(mutex_);
        unsigned line = cc_line == 2 ? 2 : 1;
        // An unchanged state fires no callbacks. While detached, a pull with another line returns
        // here and keeps the previous cc_line_.
        if(attached == attached_ && (!attached || line == cc_line_)) return;
        bool was_attached = attached_;
        attached_ = attached;
        cc_line_ = line;
        cc_changed = near_.cc_changed;
        // Replugging with the other orientation, without a detach in between, fires only
        // cc_changed and not cable.
        if(attached != was_attached) cable = far_.cable;
    }
    // the far end learns first, so its advertisement is in place when the sink looks
    if(cable) cable(attached);
    if(cc_changed) cc_changed();
}

void TypecPort::set_advertisement(unsigned level) {
    std::function<void()> cc_changed;
    {
        std::lock_guard lock(mutex_);
        // Levels outside 1..3 or equal to the current one are ignored. While detached the new
        // level is stored without notice, since both CC lines read open anyway.
        if(level < 1 || level > 3 || level == level_) return;
        level_ = level;
        if(attached_) cc_changed = near_.cc_changed;
    }
    if(cc_changed) cc_changed();
}

void TypecPort::cc_levels(uint8_t* cc1, uint8_t* cc2) const {
    std::lock_guard lock(mutex_);
    unsigned line = line_locked();
    *cc1 = line == 1 ? static_cast<uint8_t>(level_) : 0;
    *cc2 = line == 2 ? static_cast<uint8_t>(level_) : 0;
}

unsigned TypecPort::attached_line() const {
    std::lock_guard lock(mutex_);
    return line_locked();
}

void TypecPort::send_to_board(const std::vector<uint8_t>& message) {
    std::function<void(unsigned, const std::vector<uint8_t>&)> deliver;
    unsigned line;
    {
        std::lock_guard lock(mutex_);
        line = line_locked();
        if(line == 0) return;
        deliver = near_.message;
    }
    if(deliver) deliver(line, message);
}

void TypecPort::hard_reset_to_board() {
    std::function<void(unsigned)> deliver;
    unsigned line;
    {
        std::lock_guard lock(mutex_);
        line = line_locked();
        if(line == 0) return;
        deliver = near_.hard_reset;
    }
    if(deliver) deliver(line);
}

void TypecPort::send_to_far_end(unsigned line, const uint8_t* message, size_t length) {
    std::function<void(const std::vector<uint8_t>&)> deliver;
    {
        std::lock_guard lock(mutex_);
        if(line == 0 || line != line_locked()) return;
        deliver = far_.message;
    }
    // The raw bytes are copied into a vector only after the lock is released.
    if(deliver) deliver(std::vector<uint8_t>(message, message + length));
}

void TypecPort::hard_reset_to_far_end(unsigned line) {
    std::function<void()> deliver;
    {
        std::lock_guard lock(mutex_);
        if(line == 0 || line != line_locked()) return;
        deliver = far_.hard_reset;
    }
    if(deliver) deliver();
}

} // namespace board
