/*
 * Builds and checks the link's fixed-size frames: frame_encode lays out the channel, the
 * little-endian size, the payload and a CRC from frame_crc. frame_decode checks these on 1024
 * received bytes and points into them without copying.
 */
#include "coproc_frame.h"

#include <stdexcept>

namespace coproc {

namespace {

constexpr size_t kChannelAt = 0;
constexpr size_t kSizeAt = 1;
constexpr size_t kPayloadAt = 3;
constexpr size_t kCrcAt = kFrameSize - 2;
constexpr uint16_t kPolynomial = 0x0007;

uint16_t read_le16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

void write_le16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

// Each byte is XORed into the top of crc, then the value is shifted bit by bit. Example: the byte
// 0x01 gives 0x0100, whose set bit reaches the top after seven shifts; the eighth shift leaves 0,
// and the XOR makes 0x0007.
uint16_t frame_crc(const uint8_t* data, size_t size, uint16_t crc) {
    for(size_t i = 0; i < size; i++) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for(int bit = 0; bit < 8; bit++) {
            const bool top = crc & 0x8000;
            crc = static_cast<uint16_t>(crc << 1);
            if(top) crc ^= kPolynomial;
        }
    }
    return crc;
}

FrameBytes frame_encode(uint8_t channel, const uint8_t* payload, size_t size) {
    if(size > kFramePayloadMax) throw std::length_error("frame payload beyond 1019 bytes");
    // Value-initialised, so payload bytes past size stay zero.
    FrameBytes frame{};
    frame[kChannelAt] = channel;
    write_le16(&frame[kSizeAt], static_cast<uint16_t>(size));
    for(size_t i = 0; i < size; i++) frame[kPayloadAt + i] = payload[i];
    write_le16(&frame[kCrcAt], frame_crc(frame.data(), kPayloadAt + size));
    return frame;
}

std::optional<FrameView> frame_decode(const uint8_t* bytes) {
    const size_t size = read_le16(bytes + kSizeAt);
    // The size is checked first, so the CRC span of at most 3 + 1019 = 1022 bytes stays within the
    // frame.
    if(size > kFramePayloadMax) return std::nullopt;
    if(read_le16(bytes + kCrcAt) != frame_crc(bytes, kPayloadAt + size)) return std::nullopt;
    return FrameView{bytes[kChannelAt], bytes + kPayloadAt, size};
}

} // namespace coproc
