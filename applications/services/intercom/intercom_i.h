#pragma once

// The Intercom object and the pieces shared by the service's source files.

#include "intercom.h"

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/semaphore.h>
#include <core/thread.h>

#include <atomic>

#define INTERCOM_BAUD_RATE (11250000UL)
#define INTERCOM_SYNC_RETRY_MS (500L)
#define INTERCOM_TX_WATCHDOG_MS (1000U)

// receive thread flags
#define INTERCOM_RX_FLAG_FRAME (1U)
#define INTERCOM_RX_FLAG_STOP (2U)
#define INTERCOM_RX_FLAG_START (4U)
#define INTERCOM_RX_FLAGS (INTERCOM_RX_FLAG_FRAME | INTERCOM_RX_FLAG_STOP | INTERCOM_RX_FLAG_START)

// service loop custom events
#define INTERCOM_EVENT_SYNC (1U)
#define INTERCOM_EVENT_TX_DONE (2U)
#define INTERCOM_EVENT_TX_START (4U)

typedef struct {
    IntercomRxCallback callback;
    void* context;
} IntercomChannelSlot;

struct Intercom {
    QuonThread* rx_thread;
    QuonSemaphore* sync_semaphore;
    QuonEventLoop* event_loop;
    QuonSemaphore* tx_semaphore;
    QuonEventLoopTimer* tx_timer;
    QuonHalSerialHandle* serial;
    QuonPubSub* pubsub;
    // read by the receive thread and by callers of the API as well
    std::atomic<bool> is_initial_sync_done;
    std::atomic<bool> error_handling_disabled;
    IntercomChannelSlot channels[IntercomChannelMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
    // owned by the service thread: a re-synchronisation asked for while a frame was in flight
    bool sync_deferred;
    // cleared by the request line's interrupt callback, set by the service thread
    std::atomic<bool> irq_attached;
};

/// Steps 1 and 2 of start-up: objects, serial port, receive thread.
Intercom* intercom_alloc(void);
/// The receive thread: frames, and stopping and restarting reception for a synchronisation.
int32_t intercom_rx_thread(void* context);

/// Handlers (intercom_handlers.cpp). A complete frame in `rx_frame` (receive thread).
void intercom_rx_dispatch(Intercom* intercom);
/// The service loop's custom events: synchronisation, transmit complete, transmit start.
void intercom_custom_event(uint32_t events, void* context);
/// The transmit watchdog has fired.
void intercom_tx_timeout(void* context);

/// The synchronisation procedure (service thread). `slot_owned`: the caller already holds the
/// transmit slot (a deferred request run from the transmit-complete path).
bool intercom_try_sync(Intercom* intercom, bool slot_owned);
/// Logs (disabled) or enters the unrecoverable-fault loop (never returns).
void intercom_error_handler(Intercom* intercom, IntercomError error);
/// Writes the receive frame to the log.
void intercom_frame_dump(const IntercomFrame* frame);
