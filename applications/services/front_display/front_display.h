#pragma once

// Front display service: takes finished 72 × 16 frames from the GUI, turns them into the LED
// driver chain's bit stream (pixel order, gamma and brightness, latch commands), keeps the row
// scan running, applies automatic or fixed brightness and follows the display's power line.
// Record "front_display" holds the FrontDisplaySrv object.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

#define FRONT_DISPLAY_WIDTH (72U)
#define FRONT_DISPLAY_HEIGHT (16U)
/// A frame: rows top to bottom, each pixel three bytes in the order blue, green, red.
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3U)

/// Brightness setting that follows the ambient light level.
#define FRONT_DISPLAY_BRIGHTNESS_AUTO (255U)

typedef struct FrontDisplaySrv FrontDisplaySrv;

/// Service entry ("FrontDisplaySrv"): never returns.
int32_t front_display_srv(void* context);

/// Hands a frame of FRONT_DISPLAY_FRAME_SIZE bytes to the service. Returns once the service has
/// copied it (the caller may reuse the buffer), not when the LEDs show it.
void front_display_draw(FrontDisplaySrv* front_display, const uint8_t* frame_buffer);
/// 0..100 per cent (values above 100 act as 100), or FRONT_DISPLAY_BRIGHTNESS_AUTO. The service
/// stores the setting in its "/data/config.json". Returns once the request is queued.
void front_display_set_brightness(FrontDisplaySrv* front_display, uint8_t brightness);
/// The stored setting: 0..100, or FRONT_DISPLAY_BRIGHTNESS_AUTO.
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* front_display);

#ifdef __cplusplus
}
#endif
