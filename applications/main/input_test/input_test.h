#pragma once

// Input Test: shows every key event (buttons, encoder, slide switch) on both displays while it
// runs, and pins the desktop so that moving the switch shows the event instead of replacing the
// tool. A short Back ends it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Application entry ("Input Test"); the context is ignored.
int32_t input_test_app(void* context);

#ifdef __cplusplus
}
#endif
