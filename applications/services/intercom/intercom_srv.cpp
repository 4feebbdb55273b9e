// The intercom service: start-up, the service loop that drives transmission and
// synchronisation, and the receive thread.

#include "intercom_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "IntercomSrv"

namespace {

// Runs on the serial driver's completion and only posts TX_DONE. The service loop then stops the
// watchdog and either frees the slot or runs a deferred synchronisation.
void intercom_serial_tx_callback(QuonHalSerialHandle*, QuonHalSerialTxEvent event, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if(event & QuonHalSerialTxEventComplete)
        quon_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_TX_DONE);
}

// Wakes the receive thread rather than dispatching here, so channel callbacks run on that thread.
void intercom_serial_rx_callback(QuonHalSerialHandle*, uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if(events & QuonHalSerialRxEventData)
        quon_thread_flags_set(quon_thread_get_id(intercom->rx_thread), INTERCOM_RX_FLAG_FRAME);
}

void intercom_rx_start(Intercom* intercom) {
    quon_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                 INTERCOM_FRAME_SIZE);
}

} // namespace

// The only thread that starts or stops receive DMA. STOP and START come from intercom_rx_handshake
// on the service thread, which waits on sync_semaphore until each is done. FRAME is handled first,
// so a frame arriving together with STOP is dispatched and its DMA restarted before reception is
// stopped.
int32_t intercom_rx_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    while(true) {
        uint32_t flags = quon_thread_flags_wait(INTERCOM_RX_FLAGS, QuonWaitOptionAny, QuonWaitForever);
        if(flags & QUON_FLAG_ERROR) continue;
        if(flags & INTERCOM_RX_FLAG_FRAME) {
            intercom_rx_dispatch(intercom);
            // Restarted only after dispatch, since callbacks read the payload straight out of
            // rx_frame.
            intercom_rx_start(intercom);
        }
        if(flags & INTERCOM_RX_FLAG_STOP) {
            quon_hal_serial_dma_rx_stop(intercom->serial);
            quon_semaphore_release(intercom->sync_semaphore);
        }
        if(flags & INTERCOM_RX_FLAG_START) {
            intercom_rx_start(intercom);
            quon_semaphore_release(intercom->sync_semaphore);
        }
    }
}

Intercom* intercom_alloc(void) {
    Intercom* intercom = new Intercom{};
    intercom->rx_thread = quon_thread_alloc_ex("IntercomRxSrv", 2048, intercom_rx_thread, intercom);
    // Both semaphores start empty. tx_semaphore is the one-frame transmit slot and is opened by
    // the first successful synchronisation, so intercom_tx blocks until then.
    intercom->sync_semaphore = quon_semaphore_alloc(1, 0);
    intercom->event_loop = quon_event_loop_alloc();
    intercom->tx_semaphore = quon_semaphore_alloc(1, 0);
    intercom->tx_timer =
        quon_event_loop_timer_alloc(intercom->event_loop, intercom_tx_timeout, QuonEventLoopTimerTypeOnce, intercom);
    intercom->serial = quon_hal_serial_control_acquire(QuonHalSerialIdUsart1);
    quon_check(intercom->serial != nullptr);
    intercom->pubsub = quon_pubsub_alloc();
    intercom->error_handling_disabled = false;
    quon_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event, intercom);

    quon_hal_serial_init(intercom->serial, INTERCOM_BAUD_RATE);
    quon_hal_serial_set_hw_flow_control(intercom->serial, QuonHalSerialFlowControlRtsCts);
    quon_hal_serial_set_callback(intercom->serial, intercom_serial_tx_callback, intercom_serial_rx_callback, intercom);
    // Reception itself is not started here; the first synchronisation's START handshake starts it.
    quon_thread_start(intercom->rx_thread);
    return intercom;
}

extern "C" int32_t intercom_srv(void* context) {
    (void)context;
    Intercom* intercom = intercom_alloc();
    quon_record_create(RECORD_INTERCOM, intercom);
    while(true) {
        intercom_sync_request(&gpio_917_irq);
        // Failures before the first success never reach the error handler. Instead the line is
        // pulsed again and the attempt repeated every INTERCOM_SYNC_RETRY_MS.
        if(intercom_try_sync(intercom, false)) break;
        QUON_LOG_E(TAG, "Initial sync failed, retrying in %ld ms", INTERCOM_SYNC_RETRY_MS);
        quon_delay_ms(INTERCOM_SYNC_RETRY_MS);
    }
    quon_event_loop_run(intercom->event_loop);
    quon_crash("IntercomSrv loop ended");
}
