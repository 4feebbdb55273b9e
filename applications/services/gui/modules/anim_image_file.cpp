/*
 * Decodes the 28-byte header of a ".anim" frame animation, decides whether it can be played, and
 * derives a frame's size and period from it. Callers parse the first 28 bytes, validate the result
 * against the file's real size, and only then ask for the frame size, whose 32-bit product depends
 * on the frame-size bound that validation enforces.
 */
#include "anim_image_file.h"

#include <core/check.h>
#include <core/log.h>

#define TAG "AnimImage"

namespace {

// Least significant byte first: bytes 01 02 00 00 give 0x0201 = 513.
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// Takes any 28 bytes without judging them; field values are only checked by
// anim_image_file_header_validate.
void anim_image_file_header_parse(const uint8_t bytes[ANIM_IMAGE_FILE_HEADER_SIZE], AnimImageFileHeader* header) {
    quon_check(bytes && header);
    header->magic = read_le32(bytes + 0);
    header->format_version = read_le32(bytes + 4);
    header->fps = read_le32(bytes + 8);
    header->bytes_per_pixel = read_le32(bytes + 12);
    header->width = read_le32(bytes + 16);
    header->height = read_le32(bytes + 20);
    header->frame_count = read_le32(bytes + 24);
}

bool anim_image_file_header_validate(const AnimImageFileHeader* header, uint64_t file_size) {
    quon_check(header);
    if(header->magic != ANIM_IMAGE_FILE_MAGIC) {
        QUON_LOG_E(TAG, "Invalid magic num: %ld", long(header->magic));
        return false;
    }
    if(header->format_version != 0) {
        QUON_LOG_E(TAG, "Invalid  format version: %ld", long(header->format_version));
        return false;
    }
    if(header->fps > ANIM_IMAGE_FILE_FPS_MAX) {
        QUON_LOG_E(TAG, "Unsupported fps: %ld. Must be less than %d", long(header->fps), int(ANIM_IMAGE_FILE_FPS_MAX));
        return false;
    }
    if(header->bytes_per_pixel != 3 && header->bytes_per_pixel != 1) {
        QUON_LOG_E(TAG, "Unsupported bytes per pixel: %lu. Must be 3 (RGB888) or 1 (L8)",
                   (unsigned long)header->bytes_per_pixel);
        return false;
    }
    // The product of four 32-bit fields can exceed 64 bits: a header whose size overflows can
    // match no file, and on the device (32-bit size_t) a wrapped product must not match either.
    uint64_t expected = 0;
    // The header and all frames must fill the file exactly, with no trailing bytes. For example,
    // 72 × 16 RGB888 with 10 frames needs 72 × 16 × 3 = 3456 bytes per frame, 34560 for all
    // frames, plus 28, so 34588. The first product of two 32-bit values always fits in 64 bits;
    // only the later steps can overflow.
    const bool overflow = __builtin_mul_overflow(uint64_t(header->width) * header->height,
                                                 uint64_t(header->bytes_per_pixel), &expected) ||
                          __builtin_mul_overflow(expected, uint64_t(header->frame_count), &expected) ||
                          __builtin_add_overflow(expected, uint64_t(ANIM_IMAGE_FILE_HEADER_SIZE), &expected);
    if(overflow || expected != file_size) {
        QUON_LOG_E(TAG, "Frames: %ld, BPP: %ld, Width: %ld, Height: %ld", long(header->frame_count),
                   long(header->bytes_per_pixel), long(header->width), long(header->height));
        QUON_LOG_E(TAG, "Incorrect file size: %llu. Expected size: %llu", (unsigned long long)file_size,
                   overflow ? (unsigned long long)UINT64_MAX : (unsigned long long)expected);
        return false;
    }
    // A file without pictures has nothing to show; a frame larger than any display would only
    // cost memory.
    if(header->frame_count == 0 || header->width == 0 || header->height == 0) {
        QUON_LOG_E(TAG, "No frames to show: %ld frames of %ld x %ld", long(header->frame_count), long(header->width),
                   long(header->height));
        return false;
    }
    // With 3 bytes per pixel, 160 × 80 gives 38400 bytes and passes, while 161 × 80 gives 38640
    // and is refused, even if the file size matches.
    if(uint64_t(header->width) * header->height * header->bytes_per_pixel > ANIM_IMAGE_FILE_FRAME_SIZE_MAX) {
        QUON_LOG_E(TAG, "Frame too large: %ld x %ld, at most %lu bytes", long(header->width), long(header->height),
                   (unsigned long)ANIM_IMAGE_FILE_FRAME_SIZE_MAX);
        return false;
    }
    return true;
}

uint32_t anim_image_file_frame_size(const AnimImageFileHeader* header) {
    quon_check(header);
    // Multiplied in 32 bits. A validated header keeps the result at most 38400, so it cannot wrap.
    return header->height * header->width * header->bytes_per_pixel;
}

uint32_t anim_image_file_period_ms(uint32_t fps) {
    // Integer division: 30 fps gives 33 ms, so playback runs slightly faster than the header says.
    // 0 fps gives 0.
    return fps == 0 ? 0 : 1000 / fps;
}
