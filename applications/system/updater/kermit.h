#pragma once

// Kermit file sender: sends one file to a Kermit receiver (the co-processor's boot loader) with
// long packets and block check type 1. The caller feeds every byte the receiver answers with;
// each ACK makes the sender put out the next packet through the I/O table.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /// Reads up to `size` bytes of the file; 0 at its end.
    size_t (*src_file_read)(void* context, uint8_t* buffer, size_t size);
    /// Writes a whole packet to the line; returns the bytes written.
    size_t (*comms_send)(void* context, const uint8_t* data, size_t size);
} kermit_io_t;

typedef struct kermit_t kermit_t;

kermit_t* kermit_alloc(const kermit_io_t* io, void* context);
void kermit_free(kermit_t* kermit);
/// Back to IDLE with the default packet lengths and sequence number 0.
void kermit_reset_state(kermit_t* kermit);
/// Sends the Send-Init packet (only from IDLE). False when it cannot be sent.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);
/// Bytes from the receiver. False once the transfer has failed.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);
/// False once the file and the break have been acknowledged.
bool kermit_is_active(const kermit_t* kermit);

#ifdef __cplusplus
}
#endif
