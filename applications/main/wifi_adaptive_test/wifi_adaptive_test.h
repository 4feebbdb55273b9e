#pragma once

// WiFi Adaptive Test: the networks the co-processor's radio hears, scanned again every five
// seconds so the list follows the surroundings while the board is moved. Ok scans at once; a
// short Back ends it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WIFI_ADAPTIVE_TEST_RESCAN_MS 5000

/// Application entry ("WiFi Adaptive Test"); the context is ignored.
int32_t wifi_adaptive_test_app(void* context);

#ifdef __cplusplus
}
#endif
