#pragma once

// Texas Instruments BQ25798 battery charger, at the register level its driver uses: part
// information, status and fault registers, interrupt flags (cleared on read) with masks and the
// open-drain INT line, ADC result registers, current and voltage limits, charge enable, the
// power-path switch (ship mode, shutdown, system power reset) and the register reset.
//
// The battery and USB side come from the board state: the model charges the battery model
// (trickle below 2.2 V, pre-charge below the low-battery threshold, fast charge, taper near
// the charge voltage limit, termination once the taper current falls below the termination
// current; recharge 200 mV below the limit by default) and takes the battery's load from it
// while the cable is out. The input is limited by the input current limit at the cable's
// voltage (the PD contract): what is left after the system's load charges the battery, and
// when the load needs more the battery gives it. Each read brings the battery up to date with
// the time since the last one.
//
// INT is a pulse (low, then high again) each time an unmasked flag is newly set, as the chip
// pulses it; reading a flag register clears it.

#include "battery_model.h"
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
    /// Milliseconds of a monotonic clock.
    using Clock = std::function<uint64_t()>;

    explicit Bq25798Model(BoardState& state);

    bool i2c_write(const uint8_t* data, size_t size) override;
    bool i2c_read(uint8_t* data, size_t size) override;

    void set_power_action_handler(PowerActionHandler handler) { power_handler_ = std::move(handler); }
    void set_int_line_handler(IntLineHandler handler) { int_handler_ = std::move(handler); }
    /// For tests: the time the battery model integrates over.
    void set_clock(Clock clock);
    /// Voltage on VBUS while the cable is in (the source's contract); back to 5 V at unplug.
    void set_vbus_mv(unsigned mv);

    /// The board state changed (cable, battery): raises the flags a change of VBUS raises.
    void on_state_changed();
    /// A power-off (ship or shutdown) waiting for the cable to be pulled, as the real chip
    /// waits for the adapter to go away.
    bool power_off_pending() const;
    /// A register as the driver would read it, without clearing flags.
    uint8_t peek(uint8_t reg);
    bool int_line() const;
    /// VBUS as the charger sees it: the contract's voltage while plugged, else 0.
    unsigned vbus_mv() const;

private:
    void reset_registers();
    void refresh();
    unsigned charge_state(const Surroundings& s, unsigned vbat, int* target_ma);
    uint16_t reg16(uint8_t reg) const { return static_cast<uint16_t>(regs_[reg] << 8 | regs_[reg + 1]); }
    void set16(uint8_t reg, uint16_t value);
    void write_register(uint8_t reg, uint8_t value);
    void raise_flags(uint8_t index, uint8_t bits);
    void check_power_switch();

    BoardState& state_;
    mutable std::mutex mutex_;
    std::array<uint8_t, 0x49> regs_{};
    uint8_t pointer_ = 0;
    bool last_vbus_ = false;
    bool last_battery_ = false;
    bool pending_off_ = false;
    bool terminated_ = false;
    unsigned vbus_mv_ = 5000;
    Clock clock_;
    uint64_t last_ms_ = 0;
    BatteryModel battery_;
    unsigned battery_reported_mv_ = 0;
    int battery_ma_ = 0; // flowing since the last refresh, positive charging
    PowerActionHandler power_handler_;
    IntLineHandler int_handler_;
};

} // namespace board
