// The intercom's calls for other threads: sending, receive callbacks, fault handling.

#include "intercom_i.h"

#include <core/check.h>
#include <core/kernel.h>

#include <algorithm>

extern "C" size_t intercom_tx(Intercom* intercom, uint8_t channel, const void* data, size_t data_size,
                              uint32_t timeout) {
    quon_check(intercom != nullptr && data != nullptr && data_size > 0);
    quon_check(channel < IntercomChannelMax);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint32_t start = quon_get_tick();
    size_t queued = 0;
    while(true) {
        uint32_t elapsed = quon_get_tick() - start;
        // Remaining budget: with a timeout of 300 and 120 ms elapsed the wait is 180; once past
        // the deadline it is 0, so the slot is only polled.
        uint32_t wait = timeout == QuonWaitForever ? QuonWaitForever : (elapsed >= timeout ? 0 : timeout - elapsed);
        // A failed wait returns what was queued so far, which is a whole number of frames. Per the
        // link tests, a bounded call against a stalled peer returns a multiple of 1019.
        if(quon_semaphore_acquire(intercom->tx_semaphore, wait) != QuonStatusOk) return queued;
        size_t chunk = std::min<size_t>(data_size - queued, INTERCOM_FRAME_DATA_SIZE);
        intercom_frame_fill(&intercom->tx_frame, channel, bytes + queued, chunk);
        // The slot stays taken. The service loop starts the DMA transfer and its watchdog, and
        // only the transfer-complete event releases tx_semaphore for the next frame.
        quon_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_TX_START);
        queued += chunk;
        if(queued == data_size) return data_size;
        // The deadline is checked again after each frame so a bounded caller does not wait on the
        // next slot. Per the link tests, 2100 bytes go out as 1019, 1019 and 62.
        if(timeout != QuonWaitForever && quon_get_tick() - start >= timeout) return queued;
    }
}

extern "C" void intercom_set_rx_callback(Intercom* intercom, uint8_t channel, IntercomRxCallback callback,
                                         void* context) {
    quon_check(intercom != nullptr && channel < IntercomChannelMax);
    // the receive thread copies the slot before calling: clear the callback first so a
    // half-written slot never pairs a callback with another's context
    intercom->channels[channel].callback = nullptr;
    intercom->channels[channel].context = context;
    intercom->channels[channel].callback = callback;
}

extern "C" void intercom_error_handling_disable(Intercom* intercom) {
    quon_check(intercom != nullptr);
    intercom->error_handling_disabled = true;
}

extern "C" void intercom_error_handling_enable(Intercom* intercom) {
    quon_check(intercom != nullptr);
    intercom->error_handling_disabled = false;
}

extern "C" QuonPubSub* intercom_get_pubsub(Intercom* intercom) {
    quon_check(intercom != nullptr);
    return intercom->pubsub;
}
