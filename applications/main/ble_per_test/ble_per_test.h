#pragma once

// Ble PER Test: this device model has no Bluetooth Low Energy radio, so the tool says so plainly
// on both displays instead of testing anything. A short Back ends it.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_PER_TEST_MESSAGE "BLE is not available on this device model"

/// Application entry ("Ble PER Test"); the context is ignored.
int32_t ble_per_test_app(void* context);

#ifdef __cplusplus
}
#endif
