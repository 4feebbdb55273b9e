// Pins over the board's GPIO model, and the pin interrupt lines: one line per pin number,
// raised on the configured edge of the pin that owns it, callbacks in interrupt context.

#include <quon_hal_gpio.h>
#include <quon_hal_interrupt.h>

#include "hal_internal.h"

#include <board_pins.h>

#include <atomic>

namespace {

// One interrupt line per pin number 0–15, shared by that number on every port; pin records which
// board pin owns the line, and all fields are atomic because interrupt context reads them.
struct Line {
    std::atomic<QuonHalGpioIntCallback> callback{nullptr};
    std::atomic<void*> context{nullptr};
    std::atomic<bool> enabled{false};
    std::atomic<int> pin{-1}; // board pin index owning the line
};

Line g_lines[16];
// Each pin's full HAL mode, kept here because the board model only gets the coarser PinMode and
// on_level needs the edge selection.
std::atomic<uint8_t> g_modes[board::GpioModel::kPins];

// Splits a flat board index into port and number, 16 pins per port: index 37 gives port 2, number
// 5.
constexpr QuonHalGpioPin make_pin(unsigned index) {
    return QuonHalGpioPin{static_cast<uint8_t>(index / 16), static_cast<uint8_t>(index % 16)};
}

// Every public entry point calls this to check the pin, even where only pin->number is used
// afterwards.
unsigned index_of(const QuonHalGpioPin* pin) {
    quon_check(pin != nullptr && pin->port < board::GpioModel::kPorts && pin->number < 16);
    return hal::pin_index(pin->port, pin->number);
}

bool rising_enabled(QuonHalGpioMode m) {
    return m == QuonHalGpioModeInterruptRise || m == QuonHalGpioModeInterruptRiseFall;
}
bool falling_enabled(QuonHalGpioMode m) {
    return m == QuonHalGpioModeInterruptFall || m == QuonHalGpioModeInterruptRiseFall;
}

// Runs through the interrupt table with the Line as context; enabled is read again because the
// line may be disabled after the interrupt was raised but before this runs.
void line_isr(void* context) {
    Line& line = *static_cast<Line*>(context);
    QuonHalGpioIntCallback callback = line.callback.load();
    if(callback != nullptr && line.enabled.load()) callback(line.context.load());
}

// Every pin level change: raise the pin's interrupt line when its edge is enabled.
void on_level(unsigned pin, bool level) {
    auto mode = static_cast<QuonHalGpioMode>(g_modes[pin].load());
    // A high level is a rising edge: a pin in InterruptFall mode going high returns here without
    // raising anything.
    if(!(level ? rising_enabled(mode) : falling_enabled(mode))) return;
    unsigned number = pin % 16;
    Line& line = g_lines[number];
    if(line.pin.load() != static_cast<int>(pin) || !line.enabled.load()) return;
    quon_hal_interrupt_raise(static_cast<QuonHalInterruptId>(QuonHalInterruptIdExti0 + number));
}

// Interrupt and event modes reach the default and become plain inputs on the model.
board::PinMode model_mode(QuonHalGpioMode mode) {
    switch(mode) {
    case QuonHalGpioModeOutputPushPull: return board::PinMode::OutputPushPull;
    case QuonHalGpioModeOutputOpenDrain: return board::PinMode::OutputOpenDrain;
    case QuonHalGpioModeAltFunctionPushPull:
    case QuonHalGpioModeAltFunctionOpenDrain: return board::PinMode::Alternate;
    case QuonHalGpioModeAnalog: return board::PinMode::Analog;
    default: return board::PinMode::Input;
    }
}

} // namespace

extern "C" {

const QuonHalGpioPin gpio_917_irq = make_pin(board::pins::coproc_irq);
const QuonHalGpioPin gpio_917_reset = make_pin(board::pins::coproc_reset);
const QuonHalGpioPin gpio_917_boot_select = make_pin(board::pins::coproc_boot_select);
const QuonHalGpioPin gpio_display_power = make_pin(board::pins::display_power);
const QuonHalGpioPin gpio_oled_dc = make_pin(board::pins::oled_dc);
const QuonHalGpioPin gpio_oled_cs = make_pin(board::pins::oled_cs);
const QuonHalGpioPin gpio_oled_reset = make_pin(board::pins::oled_reset);
const QuonHalGpioPin gpio_oled_vcc_en = make_pin(board::pins::oled_vcc_enable);
const QuonHalGpioPin gpio_oled_fr = make_pin(board::pins::oled_fr);
const QuonHalGpioPin gpio_charger_int = make_pin(board::pins::charger_int);
const QuonHalGpioPin gpio_amp_enable = make_pin(board::pins::amp_enable);
const QuonHalGpioPin gpio_sd_detect = make_pin(board::pins::sd_detect);

void quon_hal_gpio_init(const QuonHalGpioPin* pin, QuonHalGpioMode mode, QuonHalGpioPull pull, QuonHalGpioSpeed speed) {
    quon_hal_gpio_init_ex(pin, mode, pull, speed, QuonHalGpioAltFnUnused);
}

void quon_hal_gpio_init_ex(const QuonHalGpioPin* pin, QuonHalGpioMode mode, QuonHalGpioPull pull,
                           QuonHalGpioSpeed speed, QuonHalGpioAltFn alt_fn) {
    (void)speed;
    (void)alt_fn;
    quon_check(mode >= QuonHalGpioModeInput && mode <= QuonHalGpioModeEventRiseFall);
    unsigned index = index_of(pin);
    // The mode is stored before the model is configured, since on_level reads it for the edge
    // test.
    g_modes[index].store(static_cast<uint8_t>(mode));
    board::PinPull model_pull = pull == QuonHalGpioPullUp     ? board::PinPull::Up
                                : pull == QuonHalGpioPullDown ? board::PinPull::Down
                                                              : board::PinPull::None;
    hal::the_board().gpio.configure(index, model_mode(mode), model_pull);
}

void quon_hal_gpio_init_simple(const QuonHalGpioPin* pin, QuonHalGpioMode mode) {
    quon_hal_gpio_init(pin, mode, QuonHalGpioPullNo, QuonHalGpioSpeedLow);
}

void quon_hal_gpio_write(const QuonHalGpioPin* pin, bool state) {
    hal::the_board().gpio.write(index_of(pin), state);
}

bool quon_hal_gpio_read(const QuonHalGpioPin* pin) {
    return hal::the_board().gpio.level(index_of(pin));
}

// A line takes one callback: registering a second on the same number, even from another port,
// fails the check. Context and owner are stored before the callback and the enable flag, so
// line_isr never sees a new callback with a stale context.
void quon_hal_gpio_add_int_callback(const QuonHalGpioPin* pin, QuonHalGpioIntCallback callback, void* context) {
    quon_check(callback != nullptr);
    unsigned index = index_of(pin);
    Line& line = g_lines[pin->number];
    quon_check(line.callback.load() == nullptr);
    line.context.store(context);
    line.pin.store(static_cast<int>(index));
    line.callback.store(callback);
    line.enabled.store(true);
    quon_hal_interrupt_set_isr_ex(static_cast<QuonHalInterruptId>(QuonHalInterruptIdExti0 + pin->number),
                                  QuonHalInterruptPriorityNormal, line_isr, &line);
}

void quon_hal_gpio_enable_int_callback(const QuonHalGpioPin* pin) {
    index_of(pin);
    g_lines[pin->number].enabled.store(true);
}

void quon_hal_gpio_disable_int_callback(const QuonHalGpioPin* pin) {
    index_of(pin);
    g_lines[pin->number].enabled.store(false);
}

void quon_hal_gpio_remove_int_callback(const QuonHalGpioPin* pin) {
    index_of(pin);
    Line& line = g_lines[pin->number];
    // The handler is cleared first, so quon_hal_interrupt_raise returns false before the line's
    // fields are reset.
    quon_hal_interrupt_set_isr(static_cast<QuonHalInterruptId>(QuonHalInterruptIdExti0 + pin->number), nullptr,
                               nullptr);
    line.enabled.store(false);
    line.callback.store(nullptr);
    line.context.store(nullptr);
    line.pin.store(-1);
}

// Writing high before init sets the pin's level first; the final reconfigure makes it an
// open-drain output with pull-up, while g_modes still holds InterruptRiseFall so on_level raises
// on both edges.
void quon_hal_display_power_pin_init(void) {
    quon_hal_gpio_write(&gpio_display_power, true);
    quon_hal_gpio_init(&gpio_display_power, QuonHalGpioModeInterruptRiseFall, QuonHalGpioPullUp, QuonHalGpioSpeedLow);
    // an interrupt-mode pin is an input: switch the line to an open-drain output that still reads back
    hal::the_board().gpio.configure(board::pins::display_power, board::PinMode::OutputOpenDrain, board::PinPull::Up);
}

void quon_hal_display_power_enable(void) {
    quon_hal_gpio_write(&gpio_display_power, true);
}

void quon_hal_display_power_disable(void) {
    quon_hal_gpio_write(&gpio_display_power, false);
}

bool quon_hal_display_power_pin_read(void) {
    return quon_hal_gpio_read(&gpio_display_power);
}

void quon_hal_display_power_pin_attach_callback(QuonHalGpioIntCallback callback, void* context) {
    // The old callback is removed first because add requires a free line; a null callback only
    // detaches.
    if(g_lines[gpio_display_power.number].callback.load() != nullptr)
        quon_hal_gpio_remove_int_callback(&gpio_display_power);
    if(callback != nullptr) quon_hal_gpio_add_int_callback(&gpio_display_power, callback, context);
}

void quon_hal_display_power_pin_interrupt_enable(void) {
    quon_hal_gpio_enable_int_callback(&gpio_display_power);
}

void quon_hal_display_power_pin_interrupt_disable(void) {
    quon_hal_gpio_disable_int_callback(&gpio_display_power);
}

} // extern "C"

namespace hal {
// Resets every line and stores Input as every pin's mode, then routes every model level change to
// on_level.
void gpio_attach() {
    // a fresh board: no interrupt lines taken, every pin an input
    for(auto& line : g_lines) {
        line.enabled.store(false);
        line.callback.store(nullptr);
        line.context.store(nullptr);
        line.pin.store(-1);
    }
    for(auto& mode : g_modes) mode.store(QuonHalGpioModeInput);
    the_board().gpio.set_any_listener(on_level);
}
} // namespace hal
