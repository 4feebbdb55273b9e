#pragma once

// Texas Instruments BQ25798 battery charger, at the register level its driver uses: part
// information, status and fault registers, interrupt flags (cleared on read) with masks and the
// open-drain INT line, ADC result registers, current and voltage limits, charge enable, the
// power-path switch (ship mode, shutdown, system power reset) and the register reset.
//
// The battery and USB side come from the board state: the model derives the charge state and
// the ADC readings from the cable, the battery presence and voltage, and its own limits.

#include "board_state.h"
#include "i2c_bus.h"

#include <array>
#include <functional>
#include <mutex>

namespace board {

class Bq25798Model : public I2cDevice {
public:
    static constexpr uint8_t kAddress = 0xD6;

    /// What the power-path switch asks of the board.
    enum class PowerAction { ShipMode, Shutdown, SystemReset };
    using PowerActionHandler = std::function<void(PowerAction action)>;
    /// Level of the INT line (active low) whenever it changes.
    using IntLineHandler = std::function<void(bool level)>;

    explicit Bq25798Model(const BoardState& state);

    bool i2c_write(const uint8_t* data, size_t size) override;
    bool i2c_read(uint8_t* data, size_t size) override;

    void set_power_action_handler(PowerActionHandler handler) { power_handler_ = std::move(handler); }
    void set_int_line_handler(IntLineHandler handler) { int_handler_ = std::move(handler); }

    /// The board state changed (cable, battery): raises the flags a change of VBUS raises.
    void on_state_changed();
    /// A power-off (ship or shutdown) waiting for the cable to be pulled, as the real chip
    /// waits for the adapter to go away.
    bool power_off_pending() const;
    uint8_t peek(uint8_t reg);
    bool int_line() const;

private:
    void reset_registers();
    void refresh();
    uint16_t reg16(uint8_t reg) const { return static_cast<uint16_t>(regs_[reg] << 8 | regs_[reg + 1]); }
    void set16(uint8_t reg, uint16_t value);
    void write_register(uint8_t reg, uint8_t value);
    void update_int_line();
    void check_power_switch();

    const BoardState& state_;
    mutable std::mutex mutex_;
    std::array<uint8_t, 0x49> regs_{};
    uint8_t pointer_ = 0;
    bool last_vbus_ = false;
    bool int_low_ = false;
    bool pending_off_ = false;
    PowerActionHandler power_handler_;
    IntLineHandler int_handler_;
};

} // namespace board
