#pragma once

// Supervisor service: watches the system's health and puts system-level warnings in front of
// whatever application runs. It follows the power service (battery low, critical, missing) and
// the intercom link (unrecoverable faults) and checks the SD card's partitions once at start.
// The most important active warning is a dark panel with text over both displays on the GUI's
// System layer; it may swallow all keys and may offer an action on OK (reformatting storage,
// then rebooting). A critical battery counts down 30 seconds and powers the board off. The
// service publishes no record and offers no API.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Service entry ("Supervisor"): never returns.
int32_t supervisor_start(void* context);

#ifdef __cplusplus
}
#endif
