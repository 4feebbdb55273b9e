#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QuonHalSerialIdUsart1 = 0, // co-processor link
    QuonHalSerialIdUsart2,     // co-processor boot loader
    QuonHalSerialIdUsart3,
    QuonHalSerialIdUart4,
    QuonHalSerialIdUart5,
    QuonHalSerialIdUsart6, // log output
    QuonHalSerialIdMax,
} QuonHalSerialId;

typedef enum {
    QuonHalSerialDirectionTx = 1,
    QuonHalSerialDirectionRx = 2,
    QuonHalSerialDirectionBoth = 3,
} QuonHalSerialDirection;

typedef enum {
    QuonHalSerialAutoBaudModeStartBit = 0,
    QuonHalSerialAutoBaudModeFallingEdge = 1,
    QuonHalSerialAutoBaudMode0x7FFrame = 2,
    QuonHalSerialAutoBaudMode0x55Frame = 3,
} QuonHalSerialAutoBaudMode;

typedef enum {
    QuonHalSerialFlowControlNone = 0,
    QuonHalSerialFlowControlRts = 1,
    QuonHalSerialFlowControlCts = 2,
    QuonHalSerialFlowControlRtsCts = 3,
} QuonHalSerialFlowControl;

typedef enum {
    QuonHalSerialTxEventComplete = 1,
} QuonHalSerialTxEvent;

typedef enum {
    QuonHalSerialRxEventData = 1,
    QuonHalSerialRxEventIdle = 2,
    QuonHalSerialRxEventFrameError = 4,
    QuonHalSerialRxEventNoiseError = 8,
    QuonHalSerialRxEventParityError = 16,
    QuonHalSerialRxEventOverrunError = 32,
} QuonHalSerialRxEvent;

typedef struct QuonHalSerialHandle QuonHalSerialHandle;

/// Both run in interrupt context. The RX callback gets a set of QuonHalSerialRxEvent bits.
typedef void (*QuonHalSerialTxCallback)(QuonHalSerialHandle* handle, QuonHalSerialTxEvent event, void* context);
typedef void (*QuonHalSerialRxCallback)(QuonHalSerialHandle* handle, uint32_t events, void* context);

/* Serial control service ("SerialControlDriver"): owns the six port handles. */

/// Starts the service thread (quon_hal_init does this).
void quon_hal_serial_control_init(void);
/// Stops the service (used when a test powers the board down).
void quon_hal_serial_control_deinit(void);
/// Null when the port is in use. Acquiring the log port detaches logging from it.
QuonHalSerialHandle* quon_hal_serial_control_acquire(QuonHalSerialId id);
/// Releasing a port not in use is a check failure. Releasing the log port re-attaches logging.
void quon_hal_serial_control_release(QuonHalSerialHandle* handle);
bool quon_hal_serial_control_is_in_use(QuonHalSerialId id);
/// Attaches the log output to a port at `baud` (QuonHalSerialIdMax detaches it).
void quon_hal_serial_control_set_logging_config(QuonHalSerialId id, uint32_t baud);

/* Port operations (on an acquired handle). */

QuonHalSerialId quon_hal_serial_get_id(const QuonHalSerialHandle* handle);
void quon_hal_serial_init(QuonHalSerialHandle* handle, uint32_t baud);
void quon_hal_serial_deinit(QuonHalSerialHandle* handle);
void quon_hal_serial_set_baud_rate(QuonHalSerialHandle* handle, uint32_t baud);
uint32_t quon_hal_serial_get_baud_rate(QuonHalSerialHandle* handle);
/// Waits at most `timeout` ms for the far end's detection frame and takes its baud rate.
bool quon_hal_serial_set_auto_baud_rate(QuonHalSerialHandle* handle, QuonHalSerialAutoBaudMode mode, uint32_t timeout);
void quon_hal_serial_set_hw_flow_control(QuonHalSerialHandle* handle, QuonHalSerialFlowControl flow_control);
/// Blocking transmit; `timeout` in ms (0xFFFFFFFF: forever). Returns the bytes sent.
size_t quon_hal_serial_tx(QuonHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
bool quon_hal_serial_tx_wait_complete(QuonHalSerialHandle* handle, uint32_t timeout);
/// DMA transmit: the buffer must stay valid until the TX callback reports Complete.
void quon_hal_serial_dma_tx(QuonHalSerialHandle* handle, const uint8_t* buffer, size_t size);
void quon_hal_serial_set_callback(QuonHalSerialHandle* handle, QuonHalSerialTxCallback tx_callback,
                                  QuonHalSerialRxCallback rx_callback, void* context);
/// Asynchronous reception: the RX callback gets Data while bytes wait (read them with
/// quon_hal_serial_rx), Idle when the line goes quiet, and error bits when `report_errors`.
void quon_hal_serial_async_rx_start(QuonHalSerialHandle* handle, bool report_errors);
void quon_hal_serial_async_rx_stop(QuonHalSerialHandle* handle);
/// DMA reception of exactly `size` bytes into `buffer`; the RX callback gets Data once when
/// all have arrived. Restart it for the next block.
void quon_hal_serial_dma_rx_start(QuonHalSerialHandle* handle, uint8_t* buffer, size_t size);
void quon_hal_serial_dma_rx_stop(QuonHalSerialHandle* handle);
bool quon_hal_serial_rx_available(QuonHalSerialHandle* handle);
uint8_t quon_hal_serial_rx(QuonHalSerialHandle* handle);
void quon_hal_serial_clear(QuonHalSerialHandle* handle, QuonHalSerialDirection direction);

#ifdef __cplusplus
}
#endif
