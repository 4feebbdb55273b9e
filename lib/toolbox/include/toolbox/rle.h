#pragma once

// Block run-length compression: repeat packets (n, block) for 3..127 equal blocks and literal
// packets (0x80 | n, n blocks) for up to 127 blocks copied as they are.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Compresses the whole blocks of `src` (a trailing partial block is dropped). `src_len` must be
/// smaller than `dest_len`. False with `*result_len` 0 when the output would not fit.
bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
                  size_t* result_len);

#ifdef __cplusplus
}
#endif
