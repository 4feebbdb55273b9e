#pragma once

// The link's frame: 1024 bytes on the wire in both directions, protected by a CRC-16.
// Pure code without the core runtime; the co-processor model has its own.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_FRAME_SIZE (1024U)
/// Largest payload of one frame.
#define INTERCOM_FRAME_DATA_SIZE (1019U)

typedef enum {
    IntercomChannelInput = 0,
    IntercomChannelWifi = 1,
    IntercomChannelWifiData = 2,
    IntercomChannelStatusLights = 3,
    IntercomChannelCli = 4,
    IntercomChannelCryptoBackup = 5,
    IntercomChannelDebug = 15,
    IntercomChannelMax = 16,
} IntercomChannel;

#pragma pack(push, 1)
typedef struct {
    uint8_t channel;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check;
} IntercomFrame;
#pragma pack(pop)

/// CRC-16 with polynomial 0x0007, MSB first, no reflection, no final XOR, continued from `crc`
/// (0 for a fresh computation).
uint16_t intercom_crc16(uint16_t crc, const void* data, size_t size);

/// The CRC a frame must carry: over channel, the two size bytes and `data_size` payload bytes.
/// `data_size` must be at most INTERCOM_FRAME_DATA_SIZE.
uint16_t intercom_frame_compute_check(const IntercomFrame* frame);

/// Fills channel, size, payload and check. `size` must be 1..INTERCOM_FRAME_DATA_SIZE; bytes
/// of `data` past `size` keep whatever the frame held.
void intercom_frame_fill(IntercomFrame* frame, uint8_t channel, const void* data, size_t size);

/// True when `data_size` is below 1020 and the check matches. The channel is not judged here.
bool intercom_frame_is_valid(const IntercomFrame* frame);

#ifdef __cplusplus
}
#endif
