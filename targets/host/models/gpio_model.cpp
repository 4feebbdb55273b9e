#include "gpio_model.h"

namespace board {

bool GpioModel::level_locked(unsigned pin) const {
    const Pin& p = pins_[pin];
    bool floating = p.pull == PinPull::Up; // an undriven line follows its pull (down/none: low)
    switch(p.mode) {
    case PinMode::OutputPushPull: return p.latch;
    case PinMode::OutputOpenDrain:
        if(!p.latch) return false;
        return p.external_driven ? p.external_level : true; // open drain lines carry a pull-up
    default: return p.external_driven ? p.external_level : floating;
    }
}

template <typename Change>
void GpioModel::change(unsigned pin, Change&& change_fn) {
    if(pin >= kPins) return;
    bool after;
    {
        std::lock_guard lock(mutex_);
        bool before = level_locked(pin);
        change_fn(pins_[pin]);
        after = level_locked(pin);
        if(before == after) return;
    }
    // Listeners are only added while the board is being set up, so they are read without the
    // lock (and without copying: this path may run in interrupt context, where nothing may
    // allocate).
    for(auto& listener : listeners_[pin]) listener(pin, after);
    if(any_listener_) any_listener_(pin, after);
}

void GpioModel::configure(unsigned pin, PinMode mode, PinPull pull) {
    change(pin, [&](Pin& p) {
        p.mode = mode;
        p.pull = pull;
    });
}

void GpioModel::write(unsigned pin, bool level) {
    change(pin, [&](Pin& p) { p.latch = level; });
}

bool GpioModel::output_latch(unsigned pin) const {
    std::lock_guard lock(mutex_);
    return pin < kPins && pins_[pin].latch;
}

void GpioModel::drive_external(unsigned pin, bool level) {
    change(pin, [&](Pin& p) {
        p.external_driven = true;
        p.external_level = level;
    });
}

void GpioModel::release_external(unsigned pin) {
    change(pin, [&](Pin& p) { p.external_driven = false; });
}

bool GpioModel::level(unsigned pin) const {
    std::lock_guard lock(mutex_);
    return pin < kPins && level_locked(pin);
}

PinMode GpioModel::mode(unsigned pin) const {
    std::lock_guard lock(mutex_);
    return pin < kPins ? pins_[pin].mode : PinMode::Input;
}

void GpioModel::add_listener(unsigned pin, Listener listener) {
    std::lock_guard lock(mutex_);
    if(pin < kPins) listeners_[pin].push_back(std::move(listener));
}

void GpioModel::set_any_listener(Listener listener) {
    std::lock_guard lock(mutex_);
    any_listener_ = std::move(listener);
}

} // namespace board
