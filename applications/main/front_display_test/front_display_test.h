#pragma once

// FrontDisplayTest: test patterns on the LED matrix (colour bars, gradients, checkerboard,
// brightness steps and full fields of each primary), the pattern's name on the back display.
// Ok, Start or the encoder up go to the next pattern, the encoder down to the previous one; a
// short Back ends it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Application entry ("FrontDisplayTest"); the context is ignored.
int32_t front_display_test_app(void* context);

#ifdef __cplusplus
}
#endif
