#pragma once

// One fuzz input for the stream decoder: the first bytes choose the parameters and how the
// reader asks for data, the rest is the compressed stream. Must never crash or hang.

#include <stddef.h>
#include <stdint.h>

/// Returns the number of decompressed bytes delivered (so a replay can check progress).
size_t compress_fuzz_one(const uint8_t* data, size_t size);
