#pragma once

// CRC-32 (reflected polynomial 0xEDB88320) over buffers and open files.

#include <stddef.h>
#include <stdint.h>

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Continues a finished CRC-32 over `size` more bytes: start with 0 and feed each result into
/// the next call, so a buffer split into pieces gives the same value as the whole.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

typedef void (*Crc32CalcProgressCallback)(uint8_t percent, void* context);

/// CRC-32 of an open file from its start to its size, in 512-byte reads; `progress_cb` (may be
/// null) gets the percentage after every read that ends on a 512-byte boundary.
uint32_t crc32_calc_file(File* file, Crc32CalcProgressCallback progress_cb, void* context);

#ifdef __cplusplus
}
#endif
