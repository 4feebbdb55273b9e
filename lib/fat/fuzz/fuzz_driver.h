// One fuzz iteration: mount an image held in memory, walk it, read and write a little.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace fatfuzz {
// Runs mount, directory traversal, reads and a few writes on the image (modified in place).
// Returns a small summary number (entries seen) so callers can check progress.
int run_image(std::vector<uint8_t>& image);
// Builds a small populated base image: 0 FAT12, 1 FAT16, 2 exFAT, 3 FAT12 in an MBR partition.
std::vector<uint8_t> make_base_image(int kind);
// One fuzz input: "KFZ" k + patch records on base image k, or a raw image.
int run_input(const uint8_t* data, size_t size);
} // namespace fatfuzz
