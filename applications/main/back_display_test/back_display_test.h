#pragma once

// BackDisplayTest: test patterns on the OLED (grey bars, gradients, checkerboard, brightness
// steps, a full white field and an alignment grid), the pattern's name on the LED matrix. Ok,
// Start or the encoder up go to the next pattern, the encoder down to the previous one; a short
// Back ends it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Application entry ("BackDisplayTest"); the context is ignored.
int32_t back_display_test(void* context);

#ifdef __cplusplus
}
#endif
