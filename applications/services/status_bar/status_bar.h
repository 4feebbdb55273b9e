#pragma once

// Status bar service: a column of small indicators (Bluetooth, Wi-Fi, sound, USB, battery) on
// the System layer along the right edge of the back display, kept current from the power and
// audio services' announcements. It has no operations; record "status_bar" holds the StatusBar
// object.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_BAR "status_bar"

typedef struct StatusBar StatusBar;

/// Service entry ("StatusBarSrv"): never returns.
int32_t status_bar_srv(void* context);

#ifdef __cplusplus
}
#endif
