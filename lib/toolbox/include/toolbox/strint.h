#pragma once

// Strict integer parsing: reports sign misuse, missing digits and overflow instead of clamping.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

/// Base 0 infers 16 ("0x"), 2 ("0b"), 8 (leading "0") or 10. `end` (may be null) points after
/// the last digit consumed.
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
