#pragma once

// The board's pins: what each pin is configured as, what the microcontroller drives and what
// the chips around it drive, and the level that results. Chip models listen to the lines they
// are wired to; the hardware layer listens to every change to raise pin interrupts.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace board {

enum class PinMode : uint8_t { Input, OutputPushPull, OutputOpenDrain, Alternate, Analog };
enum class PinPull : uint8_t { None, Up, Down };

class GpioModel {
public:
    static constexpr unsigned kPorts = 8; // A..H
    static constexpr unsigned kPins = kPorts * 16;
    using Listener = std::function<void(unsigned pin, bool level)>;

    static constexpr unsigned pin_index(unsigned port, unsigned number) { return port * 16 + number; }

    void configure(unsigned pin, PinMode mode, PinPull pull);
    /// The microcontroller's output latch.
    void write(unsigned pin, bool level);
    bool output_latch(unsigned pin) const;
    /// A chip outside drives the line (true/false) or lets it float (released).
    void drive_external(unsigned pin, bool level);
    void release_external(unsigned pin);
    /// Resulting line level.
    bool level(unsigned pin) const;
    PinMode mode(unsigned pin) const;

    /// Called (outside the model's lock) after a pin's level changed. Chip models add
    /// listeners for their pins; `any_listener` sees every pin (the interrupt controller).
    /// Both are set while the board is assembled, before any pin changes.
    void add_listener(unsigned pin, Listener listener);
    void set_any_listener(Listener listener);

private:
    struct Pin {
        PinMode mode = PinMode::Input;
        PinPull pull = PinPull::None;
        bool latch = false;
        bool external_driven = false;
        bool external_level = false;
    };
    bool level_locked(unsigned pin) const;
    template <typename Change>
    void change(unsigned pin, Change&& change_fn);

    mutable std::mutex mutex_;
    std::array<Pin, kPins> pins_{};
    std::array<std::vector<Listener>, kPins> listeners_{};
    Listener any_listener_;
};

} // namespace board
