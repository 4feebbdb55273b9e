// The intercom service: start-up, the service loop that drives transmission and
// synchronisation, the receive thread and the public calls.

#include "intercom_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <algorithm>
#include <cstring>

namespace {

void intercom_serial_tx_callback(QuonHalSerialHandle*, QuonHalSerialTxEvent event, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if(event & QuonHalSerialTxEventComplete) quon_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_TX_DONE);
}

void intercom_serial_rx_callback(QuonHalSerialHandle*, uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if(events & QuonHalSerialRxEventData) quon_thread_flags_set(quon_thread_get_id(intercom->rx_thread), INTERCOM_RX_FLAG_FRAME);
}

void intercom_rx_start(Intercom* intercom) {
    quon_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame), INTERCOM_FRAME_SIZE);
}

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
        quon_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame), INTERCOM_FRAME_SIZE);
    }
}

} // namespace

int32_t intercom_rx_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    while(true) {
        uint32_t flags = quon_thread_flags_wait(INTERCOM_RX_FLAGS, QuonWaitOptionAny, QuonWaitForever);
        if(flags & QUON_FLAG_ERROR) continue;
        if(flags & INTERCOM_RX_FLAG_FRAME) {
            intercom_rx_dispatch(intercom);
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
    Intercom* intercom = static_cast<Intercom*>(malloc(sizeof(Intercom)));
    std::memset(intercom, 0, sizeof(Intercom));
    intercom->rx_thread = quon_thread_alloc_ex("IntercomRxSrv", 2048, intercom_rx_thread, intercom);
    intercom->sync_semaphore = quon_semaphore_alloc(1, 0);
    intercom->event_loop = quon_event_loop_alloc();
    intercom->tx_semaphore = quon_semaphore_alloc(1, 0);
    intercom->tx_timer = quon_event_loop_timer_alloc(intercom->event_loop, intercom_tx_timeout, QuonEventLoopTimerTypeOnce, intercom);
    intercom->serial = quon_hal_serial_control_acquire(QuonHalSerialIdUsart1);
    quon_check(intercom->serial != nullptr);
    intercom->pubsub = quon_pubsub_alloc();
    intercom->error_handling_disabled = false;
    quon_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event, intercom);

    quon_hal_serial_init(intercom->serial, INTERCOM_BAUD_RATE);
    quon_hal_serial_set_hw_flow_control(intercom->serial, QuonHalSerialFlowControlRtsCts);
    quon_hal_serial_set_callback(intercom->serial, intercom_serial_tx_callback, intercom_serial_rx_callback, intercom);
    quon_thread_start(intercom->rx_thread);
    return intercom;
}

extern "C" int32_t intercom_srv(void* context) {
    (void)context;
    Intercom* intercom = intercom_alloc();
    quon_record_create(RECORD_INTERCOM, intercom);
    while(true) {
        intercom_sync_request(&gpio_917_irq);
        if(intercom_try_sync(intercom, false)) break;
        QUON_LOG_E(TAG, "Initial sync failed, retrying in %ld ms", INTERCOM_SYNC_RETRY_MS);
        quon_delay_ms(INTERCOM_SYNC_RETRY_MS);
    }
    quon_event_loop_run(intercom->event_loop);
    quon_crash("IntercomSrv loop ended");
}

extern "C" size_t intercom_tx(Intercom* intercom, uint8_t channel, const void* data, size_t data_size, uint32_t timeout) {
    quon_check(intercom != nullptr && data != nullptr && data_size > 0);
    quon_check(channel < IntercomChannelMax);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint32_t start = quon_get_tick();
    size_t queued = 0;
    while(true) {
        uint32_t elapsed = quon_get_tick() - start;
        uint32_t wait = timeout == QuonWaitForever ? QuonWaitForever : (elapsed >= timeout ? 0 : timeout - elapsed);
        if(quon_semaphore_acquire(intercom->tx_semaphore, wait) != QuonStatusOk) return queued;
        size_t chunk = std::min<size_t>(data_size - queued, INTERCOM_FRAME_DATA_SIZE);
        intercom_frame_fill(&intercom->tx_frame, channel, bytes + queued, chunk);
        quon_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_TX_START);
        queued += chunk;
        if(queued == data_size) return data_size;
        if(timeout != QuonWaitForever && quon_get_tick() - start >= timeout) return queued;
    }
}

extern "C" void intercom_set_rx_callback(Intercom* intercom, uint8_t channel, IntercomRxCallback callback, void* context) {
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
