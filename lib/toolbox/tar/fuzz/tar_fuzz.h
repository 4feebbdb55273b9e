#pragma once

// One fuzz input for the tar reader: the bytes are an archive held in memory. Every entry is
// walked and its data read; must never crash, hang or read outside the input.

#include <stddef.h>
#include <stdint.h>

/// Returns the number of entries read before the walk ended.
int tar_fuzz_one(const uint8_t* data, size_t size);
