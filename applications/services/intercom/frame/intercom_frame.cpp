/*
 * Builds and checks the link's 1024-byte frames. intercom_frame_fill writes channel, size and
 * payload into the packed layout and stamps a CRC-16. intercom_frame_is_valid rereads size and
 * check and recomputes the CRC. Both go through intercom_frame_compute_check, which covers the
 * three header bytes plus `data_size` payload bytes.
 */
#include "intercom_frame.h"

#include <cstring>

// 1 channel byte + 2 size bytes + 1019 data bytes + 2 check bytes = 1024.
static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "the frame is 1024 bytes on the wire");
static_assert(offsetof(IntercomFrame, data) == 3 && offsetof(IntercomFrame, check) == 1022);

extern "C" uint16_t intercom_crc16(uint16_t crc, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for(size_t i = 0; i < size; i++) {
        // a < 256, so a ^ (a << 1) ^ (a << 2) is the polynomial's table entry for a
        uint32_t a = bytes[i] ^ (crc >> 8);
        crc = static_cast<uint16_t>((crc << 8) ^ a ^ (a << 1) ^ (a << 2));
    }
    return crc;
}

extern "C" uint16_t intercom_frame_compute_check(const IntercomFrame* frame) {
    // the fields are read through memcpy: the packed struct has unaligned members
    uint16_t size;
    std::memcpy(&size, reinterpret_cast<const uint8_t*>(frame) + 1, sizeof(size));
    // The clamp keeps a damaged size from reading past the payload: at most 3 + 1019 bytes are
    // covered.
    if(size > INTERCOM_FRAME_DATA_SIZE) size = INTERCOM_FRAME_DATA_SIZE;
    return intercom_crc16(0, frame, 3U + size);
}

extern "C" void intercom_frame_fill(IntercomFrame* frame, uint8_t channel, const void* data, size_t size) {
    uint8_t* raw = reinterpret_cast<uint8_t*>(frame);
    // A larger `size` is cut to 1019, so the stored size, the copied bytes and the check all
    // agree.
    uint16_t size16 = static_cast<uint16_t>(size > INTERCOM_FRAME_DATA_SIZE ? INTERCOM_FRAME_DATA_SIZE : size);
    raw[0] = channel;
    std::memcpy(raw + 1, &size16, sizeof(size16));
    std::memcpy(raw + 3, data, size16);
    uint16_t check = intercom_frame_compute_check(frame);
    std::memcpy(raw + offsetof(IntercomFrame, check), &check, sizeof(check));
}

extern "C" bool intercom_frame_is_valid(const IntercomFrame* frame) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(frame);
    uint16_t size, check;
    std::memcpy(&size, raw + 1, sizeof(size));
    std::memcpy(&check, raw + offsetof(IntercomFrame, check), sizeof(check));
    // Rejecting an oversized size here means no check is computed for a frame whose length is
    // impossible.
    if(size > INTERCOM_FRAME_DATA_SIZE) return false;
    return check == intercom_frame_compute_check(frame);
}
