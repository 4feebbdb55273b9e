#pragma once

// WiFi PER Test: the networks the co-processor's radio hears, with their signal, for checking
// the radio path on the bench. Scans at start and on Ok; a short Back ends it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Application entry ("WiFi PER Test"); the context is ignored.
int32_t wifi_per_test_app(void* context);

#ifdef __cplusplus
}
#endif
