#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUON_HAL_FLASH_OTP_SIZE 512U

/// Programs the one-time-programmable area at byte offset `base` (a multiple of 8). Erased
/// bytes read 0xFF; a doubleword that was programmed before cannot be programmed again.
bool quon_hal_flash_program_otp(size_t base, const uint8_t* data, size_t length);
/// Start of the area (512 bytes, readable).
const uint8_t* quon_hal_flash_get_otp(void);

#ifdef __cplusplus
}
#endif
