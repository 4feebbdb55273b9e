#pragma once

// Rohm BH1730 ambient light sensor. Register access goes through a command byte with bit 7 set
// and the register address in its low five bits; reads continue through following registers.
// The two channels are derived from the ambient light of the board state with a fixed daylight
// spectrum (840 nm channel = 0.2 × 600 nm channel), scaled by gain and integration time, so the
// chip's published lux formula gives the ambient lux back (within integer rounding).

#include "board_state.h"
#include "i2c_bus.h"

#include <array>
#include <mutex>

namespace board {

class Bh1730Model : public I2cDevice {
public:
    static constexpr uint8_t kAddress = 0x52;
    static constexpr uint8_t kPartId = 0x71;

    explicit Bh1730Model(const BoardState& state) : state_(state) { reset(); }

    bool i2c_write(const uint8_t* data, size_t size) override;
    bool i2c_read(uint8_t* data, size_t size) override;

    /// Register contents as the chip would return them (channels refreshed first).
    uint8_t peek(uint8_t reg);

    /// A silent chip acknowledges nothing on the bus (a broken sensor or a loose connection);
    /// its registers are kept for when it answers again.
    void set_silent(bool silent);
    bool silent() const;

private:
    void reset();
    void measure();

    const BoardState& state_;
    mutable std::mutex mutex_;
    bool silent_ = false;
    std::array<uint8_t, 0x20> regs_{};
    uint8_t pointer_ = 0;
};

} // namespace board
