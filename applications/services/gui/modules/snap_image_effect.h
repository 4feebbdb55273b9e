#pragma once

// The filters of the snap image on RGB888 pictures (three bytes per pixel, rows packed).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// `strength / 127` passes (0, 1 or 2) of a 3 × 3 box blur. Each sum over the pixel and the
/// neighbours that exist is divided by 9, always, so the border comes out darker.
void snap_image_effect_blur(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t strength);

/// Darkens every pixel towards black by strength / 255.
void snap_image_effect_dim(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t strength);

#ifdef __cplusplus
}
#endif
