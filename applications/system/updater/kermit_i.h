#pragma once

// Kermit sender internals: the object, the packet builders and the byte encoding (used by the
// sender and its tests).

#include "kermit.h"

#include <stddef.h>
#include <stdint.h>

#define KERMIT_MARK 0x01
#define KERMIT_EOL 0x0D
#define KERMIT_QCTL '#'
#define KERMIT_DEFAULT_MAX_PACKET_LENGTH 94
#define KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH 9024
#define KERMIT_SEND_INIT_FIELDS 13

typedef enum {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
} kermit_packet_type_t;

typedef enum {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef enum {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

/// The answer being received. A normal packet carries at most 94 - 3 data bytes.
typedef struct {
    kermit_packet_state_t state;
    uint8_t length; // data bytes expected
    uint8_t seq;
    uint8_t type;
    uint8_t checksum;      // as received (unchar'ed)
    uint8_t check_sum_run; // sum of LEN..last data byte, for the check
    uint8_t contents[KERMIT_DEFAULT_MAX_PACKET_LENGTH];
    uint8_t received;
} kermit_rx_t;

typedef struct {
    uint8_t* bytes;
    size_t size;
} kermit_packet_t;

struct kermit_t {
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    uint8_t seq_counter;
    kermit_io_t io;
    void* context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
    // room for the largest packet: header, encoded data and trailer
    kermit_packet_t packet;
    size_t packet_capacity;
    uint8_t* read_buffer;
    size_t read_capacity;
};

#ifdef __cplusplus
extern "C" {
#endif

static inline uint8_t kermit_tochar(uint32_t x) {
    return (uint8_t)(x + 32);
}
static inline uint8_t kermit_unchar(uint8_t x) {
    return (uint8_t)(x - 32);
}
/// Block check type 1 over `size` bytes.
uint8_t kermit_check_byte(const uint8_t* data, size_t size);
/// Quotes control and 8-bit control bytes with '#'; `out` needs 2 × `size` bytes. Returns the
/// encoded length.
size_t kermit_encode(const uint8_t* data, size_t size, uint8_t* out);
/// Builds a normal (data ≤ max_packet_length) or extended packet into kermit->packet and
/// advances the sequence counter. False when the data is too long for the packet kind.
bool kermit_build_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t size, bool extended);

#ifdef __cplusplus
}
#endif
