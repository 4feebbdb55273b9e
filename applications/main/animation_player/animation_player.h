#pragma once

// Animation player: plays a ".anim" file on the front display in a loop and says on the back
// display whether it could be loaded. The loader starts it with the file's path as its argument
// (default "/ext/animations/test.anim"); a short Back ends it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ANIMATION_PLAYER_DEFAULT_PATH "/ext/animations/test.anim"

/// Application entry ("AnimationPlayer"); `context` is the path or NULL.
int32_t animation_player_app(void* context);

#ifdef __cplusplus
}
#endif
