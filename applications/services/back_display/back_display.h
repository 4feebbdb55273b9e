#pragma once

// Back display service: takes 160 × 80 grey frames from the GUI, packs them to 4 bits per pixel,
// double-buffers them and sends them to the OLED at the panel's own refresh (its tearing
// signal); sets the panel contrast from the stored brightness or, in automatic mode, from the
// light level. The setting survives restarts in the service's "/data/config.json". Record
// "back_display" holds the BackDisplaySrv object.

#include <containers/pipe.h>
#include <core/string.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

/// Brightness setting that follows the ambient light level.
#define BACK_DISPLAY_BRIGHTNESS_AUTO (255U)

typedef struct BackDisplaySrv BackDisplaySrv;

/// Service entry ("BackDisplaySrv"): never returns.
int32_t back_display_srv(void* context);

/// 160.
size_t back_display_get_width(void);
/// 80.
size_t back_display_get_height(void);
/// `data` is a frame of width × height 8-bit grey values, rows top to bottom. Returns once the
/// frame is packed into the draw buffer, not when the panel shows it; of several frames drawn
/// between two panel refreshes only the last reaches the panel.
void back_display_draw(BackDisplaySrv* back_display, const uint8_t* data);
/// 0..100 per cent (values above 100 act as 100), or BACK_DISPLAY_BRIGHTNESS_AUTO. The service
/// applies and stores it. Returns at once.
void back_display_set_brightness(BackDisplaySrv* back_display, uint8_t brightness);
/// The stored setting: 0..100, or BACK_DISPLAY_BRIGHTNESS_AUTO.
uint8_t back_display_get_brightness(BackDisplaySrv* back_display);

/// The "display" shell command: <front|back> brightness <0-100|auto>, <front|back> show <path>.
void back_display_cli_command(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
