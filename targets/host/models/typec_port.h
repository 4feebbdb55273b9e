#pragma once

// The board's USB Type-C port and the cable on it, at the level the port controller sees: the
// source's current advertisement on one CC line (which one depends on how the plug is turned),
// and PD messages and Hard Reset signalling on that line in both directions. The board's port
// controller is the near side (the hardware layer's UCPD); the source model is the far end.
//
// Messages are whole PD messages without ordered set and CRC. Anything sent while the cable is
// detached, or on the CC line that does not carry the cable's signal, reaches nobody.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace board {

class TypecPort {
public:
    /// Callbacks of the board's port controller. `message` and `hard_reset` name the CC line
    /// they arrived on; `cc_changed` follows every change of either CC level.
    struct NearSide {
        std::function<void(unsigned line, const std::vector<uint8_t>& message)> message;
        std::function<void(unsigned line)> hard_reset;
        std::function<void()> cc_changed;
    };
    /// Callbacks of the far end of the cable.
    struct FarEnd {
        std::function<void(const std::vector<uint8_t>& message)> message;
        std::function<void()> hard_reset;
        std::function<void(bool attached)> cable;
    };

    void set_near_side(NearSide side);
    void set_far_end(FarEnd end);

    /// The cable is plugged (on CC line 1 or 2, by the plug's orientation) or pulled.
    void set_cable(bool attached, unsigned cc_line);
    /// The source's Type-C current advertisement: 1 default USB power, 2 1.5 A, 3 3.0 A.
    void set_advertisement(unsigned level);
    /// Levels the port controller reads on CC1 and CC2 (0 open).
    void cc_levels(uint8_t* cc1, uint8_t* cc2) const;
    /// CC line carrying the cable's signal, 0 while detached.
    unsigned attached_line() const;

    /// Far end to board (dropped while detached).
    void send_to_board(const std::vector<uint8_t>& message);
    void hard_reset_to_board();
    /// Board to far end, sent on `line` (heard only on the attached line).
    void send_to_far_end(unsigned line, const uint8_t* message, size_t length);
    void hard_reset_to_far_end(unsigned line);

private:
    unsigned line_locked() const { return attached_ ? cc_line_ : 0; }

    mutable std::mutex mutex_;
    bool attached_ = false;
    unsigned cc_line_ = 1;
    unsigned level_ = 3;
    NearSide near_;
    FarEnd far_;
};

} // namespace board
