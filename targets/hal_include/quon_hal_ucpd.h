#pragma once

// USB Type-C / Power Delivery port controller (UCPD1), sink role only. The layer moves bytes
// and reads the CC lines; everything PD means (GoodCRC, message IDs, capabilities, requests)
// is the caller's. Messages are whole PD messages as they travel on the wire after the
// ordered set and before the CRC: a 2-byte header (little-endian) and 0..7 data objects
// (4 bytes each, little-endian), or an extended message of up to 260 bytes.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUON_HAL_UCPD_MESSAGE_MAX 262

typedef enum {
    QuonHalUcpdSopSop = 0,       // to or from the port partner
    QuonHalUcpdSopSop1 = 1,      // cable plug
    QuonHalUcpdSopSop2 = 2,      // cable plug, far end
    QuonHalUcpdSopSop1Debug = 3, // debug ordered sets
    QuonHalUcpdSopSop2Debug = 4,
    QuonHalUcpdSopCableReset = 5,
    QuonHalUcpdSopUnknown = 6, // an ordered set the controller could not classify
} QuonHalUcpdSop;

/// Interrupt causes, reported as a set of bits.
typedef enum {
    QuonHalUcpdEventCcChange = 1 << 0,    // the level of CC1 or CC2 changed
    QuonHalUcpdEventRxDone = 1 << 1,      // a whole message waits in the receive buffer
    QuonHalUcpdEventRxError = 1 << 2,     // a message arrived damaged (bad CRC, overrun)
    QuonHalUcpdEventHardReset = 1 << 3,   // the partner signalled Hard Reset
    QuonHalUcpdEventTxDone = 1 << 4,      // the transmission started last has left the port
    QuonHalUcpdEventTxDiscarded = 1 << 5, // it was dropped (line busy, incoming message)
} QuonHalUcpdEvent;

/// Called in interrupt context with the set of `QuonHalUcpdEvent` bits that fired.
typedef void (*QuonHalUcpdCallback)(uint32_t events, void* context);

/// Enables the UCPD and CRC bus clocks, sets the port up as a sink (Rd on both CC pins, pins
/// analog), prepares the RX and TX DMA channels and installs `callback` at the highest
/// interrupt priority. Reception stays off until `quon_hal_ucpd_set_rx`.
void quon_hal_ucpd_init_sink(QuonHalUcpdCallback callback, void* context);
/// Removes the callback, stops reception and frees the DMA channels.
void quon_hal_ucpd_deinit(void);

/// Type-C levels seen on both CC lines: 0 open (nothing attached on that line), 1 default USB
/// power, 2 1.5 A, 3 3.0 A (the source's current advertisement).
void quon_hal_ucpd_get_cc(uint8_t* cc1_level, uint8_t* cc2_level);

/// Routes PD reception to CC line 1 or 2, or turns it off with 0.
void quon_hal_ucpd_set_rx(uint8_t cc_line);

/// Copies the message that raised `QuonHalUcpdEventRxDone` into `buffer` and frees the receive
/// buffer for the next one. False when no message waits or it does not fit. Callable from the
/// interrupt callback.
bool quon_hal_ucpd_rx_read(uint8_t* buffer, size_t size, size_t* length, QuonHalUcpdSop* sop);

/// Starts sending one message on the line chosen by `quon_hal_ucpd_set_rx`. False when reception
/// is off, a transmission is still running, or `length` is 0 or above the maximum. Completion is
/// reported by `QuonHalUcpdEventTxDone` or `QuonHalUcpdEventTxDiscarded`. Callable from the
/// interrupt callback (the GoodCRC answer is sent from there).
bool quon_hal_ucpd_tx(QuonHalUcpdSop sop, const uint8_t* message, size_t length);

/// Signals Hard Reset to the partner on the reception line (nothing when reception is off). No
/// completion event follows; messages still waiting in the receive buffer are dropped.
void quon_hal_ucpd_tx_hard_reset(void);

#ifdef __cplusplus
}
#endif
