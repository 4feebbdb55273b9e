#pragma once

// The ".anim" frame-animation file: a 28-byte header of seven little-endian 32-bit fields, then
// the raw frames back to back (RGB888 stored blue, green, red, or L8), no compression.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ANIM_IMAGE_FILE_HEADER_SIZE 28u
#define ANIM_IMAGE_FILE_MAGIC 105u
#define ANIM_IMAGE_FILE_FPS_MAX 100u
/// Largest frame accepted: a full back-display picture (160 × 80) in RGB888. The frame buffer
/// is allocated from the header, so a lying header must not ask for more memory than this.
#define ANIM_IMAGE_FILE_FRAME_SIZE_MAX (160u * 80u * 3u)

typedef struct {
    uint32_t magic;
    uint32_t format_version;
    uint32_t fps;
    uint32_t bytes_per_pixel;
    uint32_t width;
    uint32_t height;
    uint32_t frame_count;
} AnimImageFileHeader;

/// Reads the header fields from the first 28 bytes of a file.
void anim_image_file_header_parse(const uint8_t bytes[ANIM_IMAGE_FILE_HEADER_SIZE], AnimImageFileHeader* header);

/// Checks the header against the file's size; each refusal is logged at error level under
/// "AnimImage". True when the file can be played.
bool anim_image_file_header_validate(const AnimImageFileHeader* header, uint64_t file_size);

/// The frame period for a frame rate: 1000 / fps ms (integer division), 0 for 0 fps.
uint32_t anim_image_file_period_ms(uint32_t fps);

/// Bytes of one frame of a validated header.
uint32_t anim_image_file_frame_size(const AnimImageFileHeader* header);

#ifdef __cplusplus
}
#endif
