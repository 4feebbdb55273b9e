#pragma once

// Where the board's lines are wired on the microcontroller (port, pin). The hardware layer's
// pin objects and the chip models both use these numbers.

#include "gpio_model.h"

namespace board::pins {

constexpr unsigned A = 0, B = 1, C = 2, D = 3, E = 4, F = 5, G = 6, H = 7;

constexpr unsigned coproc_irq = GpioModel::pin_index(A, 0);         // shared request line, open drain
constexpr unsigned coproc_reset = GpioModel::pin_index(A, 1);       // active low
constexpr unsigned coproc_boot_select = GpioModel::pin_index(A, 4); // held low: boot loader
constexpr unsigned display_power = GpioModel::pin_index(B, 2);      // front display power, open drain
constexpr unsigned oled_dc = GpioModel::pin_index(B, 12);           // data high / command low
constexpr unsigned oled_cs = GpioModel::pin_index(B, 11);
constexpr unsigned oled_reset = GpioModel::pin_index(B, 10);
constexpr unsigned oled_vcc_enable = GpioModel::pin_index(B, 0);
constexpr unsigned oled_fr = GpioModel::pin_index(B, 1);      // panel tearing signal
constexpr unsigned charger_int = GpioModel::pin_index(C, 13); // open drain, active low
constexpr unsigned amp_enable = GpioModel::pin_index(E, 2);   // NS4168 CTRL
constexpr unsigned sd_detect = GpioModel::pin_index(C, 7);    // low while a card is inserted

} // namespace board::pins
