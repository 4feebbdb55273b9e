#pragma once

// Lottie player ("lottie_player"): plays a Lottie file from the card on the front display, the
// path given as the start argument or LOTTIE_PLAYER_DEFAULT_PATH. A short Back ends it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOTTIE_PLAYER_DEFAULT_PATH "/ext/apps_assets/lottie_player/animations/bounce_72x16.json"

int32_t lottie_player_app(void* context);

#ifdef __cplusplus
}
#endif
