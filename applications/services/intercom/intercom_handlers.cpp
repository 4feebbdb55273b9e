// What the intercom does when something happens: a frame has arrived (receive thread), and the
// service loop's events (synchronisation, transmit complete, transmit start, watchdog).

#include "intercom_i.h"

#include <cstring>

void intercom_rx_dispatch(Intercom* intercom) {
    IntercomFrame* frame = &intercom->rx_frame;
    if(!intercom_frame_is_valid(frame)) {
        intercom_error_handler(intercom, IntercomErrorFraming);
        return;
    }
    // a channel without a slot is dropped like a channel nobody listens to
    if(frame->channel >= IntercomChannelMax) return;
    const IntercomChannelSlot slot = intercom->channels[frame->channel];
    uint16_t size;
    std::memcpy(&size, reinterpret_cast<const uint8_t*>(frame) + 1, sizeof(size));
    if(slot.callback != nullptr) slot.callback(frame->data, size, slot.context);
}

void intercom_tx_timeout(void* context) {
    intercom_error_handler(static_cast<Intercom*>(context), IntercomErrorTransmit);
}

void intercom_custom_event(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if(events & INTERCOM_EVENT_SYNC) {
        // a frame still owns the slot: synchronise once its transfer has completed
        if(intercom->is_initial_sync_done && quon_semaphore_get_count(intercom->tx_semaphore) == 0)
            intercom->sync_deferred = true;
        else
            intercom_try_sync(intercom, false);
    }
    if(events & INTERCOM_EVENT_TX_DONE) {
        quon_event_loop_timer_stop(intercom->tx_timer);
        if(intercom->sync_deferred) {
            intercom->sync_deferred = false;
            intercom_try_sync(intercom, true);
        } else {
            quon_semaphore_release(intercom->tx_semaphore);
        }
    }
    if(events & INTERCOM_EVENT_TX_START) {
        quon_event_loop_timer_start(intercom->tx_timer, INTERCOM_TX_WATCHDOG_MS);
        quon_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
                               INTERCOM_FRAME_SIZE);
    }
}
