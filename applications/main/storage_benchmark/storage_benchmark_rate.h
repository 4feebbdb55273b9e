#pragma once

// The benchmark's arithmetic: throughput from a byte count and two tick readings, and its text.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// KiB per second, rounded to the nearest, for `bytes` moved between the millisecond ticks
/// `start` and `end`. The tick wraps at 2^32, so the difference is taken modulo 2^32; a
/// difference of 0 counts as 1 ms (the tick's resolution). Saturates at UINT32_MAX.
uint32_t storage_benchmark_rate_kib_per_s(uint64_t bytes, uint32_t start, uint32_t end);

/// The rate in tenths of a MiB/s, rounded to the nearest.
uint32_t storage_benchmark_rate_mib_tenths(uint32_t kib_per_s);

/// The rate as text: "812 KiB/s" below 10000 KiB/s, "12.3 MiB/s" (one decimal, rounded)
/// from there. Always terminated; cut to `size`.
void storage_benchmark_rate_format(char* out, size_t size, uint32_t kib_per_s);

/// Fills one block of the test file that starts at `offset`: a fixed byte pattern, its first
/// eight bytes replaced by the offset (little-endian), so a block read from the wrong place or a
/// stale block does not match. A few operations a byte, small beside a card transfer.
void storage_benchmark_fill_block(uint8_t* block, size_t size, uint64_t offset);

/// True when `block` holds what storage_benchmark_fill_block wrote for `offset`.
bool storage_benchmark_check_block(const uint8_t* block, size_t size, uint64_t offset);

#ifdef __cplusplus
}
#endif
