#pragma once

// Shared between the hardware layer's files: the board being driven and small helpers.

#include <virtual_board.h>

#include <core/check.h>

namespace hal {

/// The board; a missing board is a programming error (the simulator powers it on first).
inline board::VirtualBoard& the_board() {
    board::VirtualBoard* b = board::current();
    quon_check(b != nullptr);
    return *b;
}

inline unsigned pin_index(uint8_t port, uint8_t number) {
    return board::GpioModel::pin_index(port, number);
}

void interrupt_reset_all();
void gpio_attach();
void serial_attach();
void led_link_stop();
void sai_attach();
void ucpd_attach();
void ucpd_detach();

} // namespace hal
