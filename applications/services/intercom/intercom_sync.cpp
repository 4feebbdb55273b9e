// The byte handshake that aligns both ends before frames flow, and the request line.

#include "intercom_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <quon_hal_cortex.h>

namespace {

// One handshake stage: the byte sent, the pause in ms between polls, and whether that byte is
// resent on every poll.
struct IntercomSyncSequence {
    uint8_t leader;
    uint32_t interval;
    bool repeat_leader;
};

// 0x55 every 5 ms until it comes back, then one 0xAA polled every 1 ms
constexpr IntercomSyncSequence kSequences[] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};
// Each stage must finish within kSequenceWindowMs, and each byte's send and its completion wait up
// to kByteTimeoutMs.
constexpr uint32_t kSequenceWindowMs = 1000;
constexpr uint32_t kByteTimeoutMs = 1000;

bool intercom_sync_sequence(QuonHalSerialHandle* serial, const IntercomSyncSequence& sequence) {
    const uint32_t start = quon_get_tick();
    bool sending = true;
    while(true) {
        if(quon_get_tick() - start >= kSequenceWindowMs) return false;
        if(sending) {
            if(quon_hal_serial_tx(serial, &sequence.leader, 1, kByteTimeoutMs) < 1) return false;
            if(!quon_hal_serial_tx_wait_complete(serial, kByteTimeoutMs)) return false;
            sending = sequence.repeat_leader;
        }
        // One byte is read per pass and a non-matching byte is discarded. The stage succeeds when
        // the peer sends its leader back.
        if(quon_hal_serial_rx_available(serial) && quon_hal_serial_rx(serial) == sequence.leader) return true;
        quon_delay_ms(sequence.interval);
    }
}

void intercom_irq_callback(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    // one request at a time: the line is re-armed when the synchronisation has succeeded
    quon_hal_gpio_remove_int_callback(&gpio_917_irq);
    intercom->irq_attached = false;
    quon_event_loop_set_custom_event(intercom->event_loop, INTERCOM_EVENT_SYNC);
}

// irq_attached stops a second registration. It is set before the callback is added so an edge that
// fires at once still leaves it cleared.
void intercom_irq_arm(Intercom* intercom) {
    if(intercom->irq_attached) return;
    quon_hal_gpio_init(&gpio_917_irq, QuonHalGpioModeInterruptFall, QuonHalGpioPullNo, QuonHalGpioSpeedLow);
    intercom->irq_attached = true;
    quon_hal_gpio_add_int_callback(&gpio_917_irq, intercom_irq_callback, intercom);
}

// Blocks until the receive thread has stopped or started DMA, so handshake bytes are read one by
// one and not into rx_frame.
void intercom_rx_handshake(Intercom* intercom, uint32_t flag) {
    quon_thread_flags_set(quon_thread_get_id(intercom->rx_thread), flag);
    quon_check(quon_semaphore_acquire(intercom->sync_semaphore, QuonWaitForever) == QuonStatusOk);
}

} // namespace

extern "C" bool intercom_sync_serial(QuonHalSerialHandle* serial) {
    for(const auto& sequence : kSequences) {
        if(!intercom_sync_sequence(serial, sequence)) return false;
    }
    return true;
}

// Drives the line low as open drain for 10 µs, then returns the pin to input so the pull-up holds
// it high again.
extern "C" void intercom_sync_request(const QuonHalGpioPin* pin) {
    quon_hal_gpio_init(pin, QuonHalGpioModeOutputOpenDrain, QuonHalGpioPullNo, QuonHalGpioSpeedLow);
    quon_hal_gpio_write(pin, false);
    quon_hal_cortex_delay_us(10);
    quon_hal_gpio_write(pin, true);
    quon_hal_gpio_init(pin, QuonHalGpioModeInput, QuonHalGpioPullNo, QuonHalGpioSpeedLow);
}

bool intercom_try_sync(Intercom* intercom, bool slot_owned) {
    if(intercom->is_initial_sync_done && !slot_owned) {
        // nothing may be in flight now; the transmit-complete path runs deferred requests
        quon_check(quon_semaphore_acquire(intercom->tx_semaphore, 0) == QuonStatusOk);
    }
    intercom_rx_handshake(intercom, INTERCOM_RX_FLAG_STOP);

    bool ok = intercom_sync_serial(intercom->serial);
    // Before the first success, a failure leaves the request line unarmed; intercom_srv retries by
    // pulsing it.
    if(ok || intercom->is_initial_sync_done) intercom_irq_arm(intercom);
    if(ok) {
        // Drops leftover handshake bytes in both directions so the first DMA frame starts on a
        // frame boundary.
        quon_hal_serial_clear(intercom->serial, QuonHalSerialDirectionBoth);
        intercom->is_initial_sync_done = true;
        quon_delay_ms(100);
        quon_semaphore_release(intercom->tx_semaphore);
    } else if(intercom->is_initial_sync_done) {
        intercom_error_handler(intercom, IntercomErrorSync);
        // with error handling disabled the link carries on: frames may flow again
        quon_semaphore_release(intercom->tx_semaphore);
    }

    // Reception restarts on every path, failure included.
    intercom_rx_handshake(intercom, INTERCOM_RX_FLAG_START);
    return ok;
}
