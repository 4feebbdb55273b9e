#pragma once

// The link to the wireless co-processor: 16 channels multiplexed in 1024-byte frames over
// Usart1, synchronised by a byte handshake. Record "intercom" holds the Intercom object.

#include <intercom_frame.h>

#include <core/pubsub.h>
#include <quon_hal_gpio.h>
#include <quon_hal_serial.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INTERCOM "intercom"

typedef struct Intercom Intercom;

typedef void (*IntercomRxCallback)(const void* data, size_t data_size, void* context);

typedef enum {
    IntercomEventTypeError = 0,
} IntercomEventType;

typedef struct {
    IntercomEventType type;
    const char* message;
} IntercomEvent;

typedef enum {
    IntercomErrorSync = 0,
    IntercomErrorFraming = 1,
    IntercomErrorTransmit = 2,
} IntercomError;

/// Service entry ("IntercomSrv"): never returns.
int32_t intercom_srv(void* context);

/// Sends `data` on `channel` in frames of at most 1019 bytes. Returns the bytes queued (fewer
/// than `data_size` when `timeout` ran out). Returns once the last frame is queued.
size_t intercom_tx(Intercom* intercom, uint8_t channel, const void* data, size_t data_size, uint32_t timeout);

/// Installs (or removes, with null) the receive callback of `channel`; runs on the receive thread.
void intercom_set_rx_callback(Intercom* intercom, uint8_t channel, IntercomRxCallback callback, void* context);

/// While disabled, link faults are only logged.
void intercom_error_handling_disable(Intercom* intercom);
void intercom_error_handling_enable(Intercom* intercom);

/// The fault channel (IntercomEvent).
QuonPubSub* intercom_get_pubsub(Intercom* intercom);

/// The handshake on an acquired, initialised port: 0x55 answered by 0x55, then 0xAA by 0xAA.
bool intercom_sync_serial(QuonHalSerialHandle* serial);

/// Pulls the co-processor's request line low for 10 us, then releases it as an input.
void intercom_sync_request(const QuonHalGpioPin* pin);

#ifdef __cplusplus
}
#endif
