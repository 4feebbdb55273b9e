#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/// One key/value pair of device information; `last` marks the final pair.
typedef void (*QuonHalPropertyCallback)(const char* key, const char* value, bool last, void* context);

const Version* quon_hal_version_get_firmware_version(void);
uint8_t quon_hal_version_get_hw_target(void);
/// Six bytes: our locally administered prefix 02:4B:56, then unique-ID bits.
const uint8_t* quon_hal_version_get_ble_mac(void);
/// The three unique-ID words.
uint32_t quon_hal_version_get_uid_word(uint32_t index);
void quon_hal_info_get(QuonHalPropertyCallback out, char sep, void* context);

#ifdef __cplusplus
}
#endif
