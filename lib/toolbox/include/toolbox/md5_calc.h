#pragma once

// MD5 of a file, read in 512-byte chunks through the storage API.

#include <stdbool.h>
#include <stdint.h>

#include <core/string.h>
#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Opens `path` read-only with `file`, hashes it and closes it; false on any open or read
/// error. The handle's error goes to `error` when given.
bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* error);
/// The same, as 32 lower-case hex digits in `output`.
bool md5_string_calc_file(File* file, const char* path, QuonString* output, FS_Error* error);

#ifdef __cplusplus
}
#endif
