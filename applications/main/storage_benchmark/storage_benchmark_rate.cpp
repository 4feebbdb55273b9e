// The benchmark's arithmetic, apart from the card so it can be checked on its own.

#include "storage_benchmark_rate.h"

#include <core/check.h>

#include <stdio.h>

uint32_t storage_benchmark_rate_kib_per_s(uint64_t bytes, uint32_t start, uint32_t end) {
    uint32_t elapsed_ms = end - start; // modulo 2^32: a wrapped tick still gives the difference
    // A run too fast for the tick still yields a figure: 1024 bytes in 0 ms count as 1 ms, giving
    // 1000 KiB/s.
    if(elapsed_ms == 0) elapsed_ms = 1;
    // bytes * 1000 / (elapsed_ms * 1024), rounded: in 128-bit so a large byte count cannot
    // overflow the product.
    const unsigned __int128 numerator = static_cast<unsigned __int128>(bytes) * 1000U;
    const unsigned __int128 denominator = static_cast<unsigned __int128>(elapsed_ms) * 1024U;
    // Adding half the denominator rounds to the nearest: 1536 bytes in 1000 ms give (1536000 +
    // 512000) / 1024000 = 2.
    const unsigned __int128 rate = (numerator + denominator / 2) / denominator;
    // Figures too large for 32 bits are clamped to UINT32_MAX rather than wrapped.
    return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}

uint32_t storage_benchmark_rate_mib_tenths(uint32_t kib_per_s) {
    // The 64-bit product keeps UINT32_MAX * 10 from overflowing. Adding 512 rounds to the nearest:
    // 3631 gives 36822 / 1024 = 35 tenths.
    return static_cast<uint32_t>((static_cast<uint64_t>(kib_per_s) * 10 + 512) / 1024);
}

void storage_benchmark_rate_format(char* out, size_t size, uint32_t kib_per_s) {
    quon_check(out);
    quon_check(size > 0);
    // Below 10000, the whole KiB/s figure is shown unchanged.
    if(kib_per_s < 10000) {
        snprintf(out, size, "%lu KiB/s", static_cast<unsigned long>(kib_per_s));
        return;
    }
    const uint32_t tenths = storage_benchmark_rate_mib_tenths(kib_per_s);
    snprintf(out, size, "%lu.%lu MiB/s", static_cast<unsigned long>(tenths / 10),
             static_cast<unsigned long>(tenths % 10));
}

namespace {

uint8_t storage_benchmark_pattern_byte(size_t index) {
    // Depends only on the position within the block, so every block shares one pattern and only
    // the stamp tells blocks apart.
    return static_cast<uint8_t>((index & 0xFF) ^ ((index / 251) * 37));
}

void storage_benchmark_stamp(uint8_t stamp[8], uint64_t offset) {
    // The offset's eight bytes, least significant first, so offsets beyond 4 GiB keep their high
    // bytes.
    for(size_t i = 0; i < 8; i++) stamp[i] = static_cast<uint8_t>(offset >> (8 * i));
}

} // namespace

void storage_benchmark_fill_block(uint8_t* block, size_t size, uint64_t offset) {
    quon_check(block);
    quon_check(size >= 8);
    for(size_t i = 8; i < size; i++) block[i] = storage_benchmark_pattern_byte(i);
    // Written last, over bytes 0 to 7, which the pattern loop leaves untouched.
    storage_benchmark_stamp(block, offset);
}

bool storage_benchmark_check_block(const uint8_t* block, size_t size, uint64_t offset) {
    quon_check(block);
    quon_check(size >= 8);
    uint8_t stamp[8];
    storage_benchmark_stamp(stamp, offset);
    // The stamp is checked first, so a block from another offset fails within its first eight
    // bytes.
    for(size_t i = 0; i < 8; i++) {
        if(block[i] != stamp[i]) return false;
    }
    for(size_t i = 8; i < size; i++) {
        if(block[i] != storage_benchmark_pattern_byte(i)) return false;
    }
    return true;
}
