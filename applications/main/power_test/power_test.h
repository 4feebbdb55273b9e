#pragma once

// Power: live battery, charger and USB power-delivery figures, refreshed twice a second. The
// front shows the charge and the battery voltage with a charge bar; the back the full figures.
// A short Back ends it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Application entry ("Power"); the context is ignored.
int32_t power_test_app(void* context);

#ifdef __cplusplus
}
#endif
