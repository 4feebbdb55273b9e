/*
 * Splits a 24-bit 0xRRGGBB value into its three bytes.
 */
#include <toolbox/color.h>

#include <core/check.h>

extern "C" Color color_hex_to_rgb(uint32_t hex) {
    quon_check(hex < 0x1000000U);
    return Color{uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex)};
}
