#pragma once

// The link's frame as the co-processor builds and checks it: 1024 bytes in both directions,
// little-endian: channel (1 byte), payload size (2 bytes), 1019 payload bytes (those past the
// size are don't-care), CRC-16 (2 bytes) over the channel, the size and the meaningful payload.
// The CRC has polynomial 0x0007, initial value 0, most significant bit first, no reflection
// and no final XOR.
//
// This is the co-processor's own code, kept apart from the firmware's: the two ends of the link
// are built independently, so a mistake on one side shows up as a disagreement between them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace coproc {

constexpr size_t kFrameSize = 1024;
constexpr size_t kFramePayloadMax = 1019;

// channel numbers on the link
enum Channel : uint8_t {
    ChannelInput = 0,
    ChannelWifi = 1,
    ChannelWifiData = 2,
    ChannelStatusLights = 3,
    ChannelCli = 4,
    ChannelCryptoBackup = 5,
    ChannelDebug = 15,
};

using FrameBytes = std::array<uint8_t, kFrameSize>;

/// A frame that passed the checks; `payload` points into the bytes it was read from.
struct FrameView {
    uint8_t channel;
    const uint8_t* payload;
    size_t size;
};

/// The link's CRC-16 over `size` bytes, computed bit by bit, continued from `crc` (0 for a
/// fresh computation).
uint16_t frame_crc(const uint8_t* data, size_t size, uint16_t crc = 0);

/// A frame carrying `size` bytes (at most kFramePayloadMax; more is a programming error) on
/// `channel`; the unused payload bytes are zero.
FrameBytes frame_encode(uint8_t channel, const uint8_t* payload, size_t size);

/// The frame in `bytes` (kFrameSize of them), or nothing when its size is beyond
/// kFramePayloadMax or its CRC does not match.
std::optional<FrameView> frame_decode(const uint8_t* bytes);

} // namespace coproc
