#pragma once

// Placeholder screen ("Dummy"): shows its start argument (or "Hello There") on both displays.
// Start plays the test sound; Back ends it only when it was started without an argument, so the
// switch positions that open it with their name (Status, Off, Settings) cannot be left with Back.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DUMMY_DEFAULT_TEXT "Hello There"
#define DUMMY_SOUND_PATH "/ext/audio/test.snd"

/// Application entry; `context` is the text or NULL.
int32_t dummy_app(void* context);

#ifdef __cplusplus
}
#endif
