#pragma once

// Three-byte RGB colour.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} Color;

/// 0xRRGGBB to a colour; a value of 0x1000000 or more is a programming error.
Color color_hex_to_rgb(uint32_t hex);

#ifdef __cplusplus
}
#endif
