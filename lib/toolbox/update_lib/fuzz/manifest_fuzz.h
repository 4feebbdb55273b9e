#pragma once

// One fuzz input for the manifest parser: the bytes as "update.json", then the path prefixing.

#include <stddef.h>
#include <stdint.h>

/// True when the input parsed as a manifest.
bool manifest_fuzz_one(const uint8_t* data, size_t size);
