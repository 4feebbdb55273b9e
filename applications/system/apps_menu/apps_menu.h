#pragma once

// Applications menu ("AppsMenu", the switch's Apps position): lists the main application table
// on both displays; Ok or Start on the front display's list asks the desktop to open the
// selected application.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Application entry; the start argument is not used.
int32_t apps_menu_app(void* context);

#ifdef __cplusplus
}
#endif
