#pragma once

// Sound: plays the test sound "/ext/audio/test.snd" at start and again on Ok or Start; the
// encoder up and down change the master volume in steps of 10 %. The volume shows as a bar on
// the front and as a figure on the back. A short Back ends it (and cuts the sound).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SOUND_TEST_PATH "/ext/audio/test.snd"

/// Application entry ("Sound"); the context, when given, names another sound file to play.
int32_t sound_app(void* context);

#ifdef __cplusplus
}
#endif
