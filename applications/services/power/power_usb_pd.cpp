// The USB-PD sink's glue to the UCPD port. The interrupt answers the source's messages with
// GoodCRC and copies events into the sink's queue without waiting; the power service's thread
// feeds them to the sink's decisions (lib/usb_pd) and carries out what they ask for: transmit,
// switch reception, run the keep-alive timer, report a contract to the power service.

#include "power_i.h"

#include <quon_hal_ucpd.h>

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#define TAG "UsbPD"

namespace {

// Called from interrupt context, so the put never waits. A full queue costs the event, which is
// counted in events_dropped for the service thread to report.
void pd_put_from_interrupt(PowerUsbPd* pd, const PdEvent& event) {
    if(quon_message_queue_put(pd->queue, &event, 0) != QuonStatusOk) pd->events_dropped.fetch_add(1);
}

// A whole SOP message from a source in the DFP role whose length matches its header: the
// messages a sink acknowledges (a damaged one is left for the source to send again).
bool pd_wants_good_crc(const uint8_t* bytes, size_t length, PdHeader* header) {
    // A message with one data object must be exactly 2 + 4 × 1 = 6 bytes long. Fewer than 2 bytes
    // hold no header, and any other length, or a header not from a source in the DFP role, gets no
    // GoodCRC.
    if(length < 2) return false;
    *header = pd_header_decode(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
    if(length != 2 + 4u * header->object_count) return false;
    return header->power_role_source && header->data_role_dfp && pd_message_needs_good_crc(*header);
}

// interrupt context
void pd_interrupt(uint32_t events, void* context) {
    // Runs in interrupt context. The GoodCRC is sent from here, and every event is copied into a
    // PdEvent for the service thread.
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    // Either outcome frees the transmitter, waking a pd_transmit that waits between attempts.
    if(events & (QuonHalUcpdEventTxDone | QuonHalUcpdEventTxDiscarded)) quon_semaphore_release(pd->tx_idle);
    if(events & QuonHalUcpdEventRxDone) {
        uint8_t buffer[QUON_HAL_UCPD_MESSAGE_MAX];
        size_t length = 0;
        QuonHalUcpdSop sop = QuonHalUcpdSopUnknown;
        if(quon_hal_ucpd_rx_read(buffer, sizeof(buffer), &length, &sop)) {
            PdHeader header;
            if(sop == QuonHalUcpdSopSop && pd_wants_good_crc(buffer, length, &header)) {
                // The acknowledgement answers the received header at its revision, but never above
                // Rev30.
                const PdMessage ack = pd_message_good_crc(header, std::min(header.revision, PdRevision::Rev30));
                uint8_t bytes[2];
                const size_t size = pd_message_encode(ack, bytes);
                quon_hal_ucpd_tx(QuonHalUcpdSopSop, bytes, size);
            }
            // Each message read is queued, whether or not it was acknowledged. The length is kept
            // as received while the copy is cut to the buffer, which lets pd_received drop
            // oversized messages.
            PdEvent event = {};
            event.id = PdEventIdRxDone;
            event.rx.sop = static_cast<uint8_t>(sop);
            event.rx.length = static_cast<uint16_t>(length);
            std::memcpy(event.rx.data, buffer, std::min(length, sizeof(event.rx.data)));
            pd_put_from_interrupt(pd, event);
        }
    }
    if(events & QuonHalUcpdEventRxError) {
        PdEvent event = {};
        event.id = PdEventIdRxError;
        pd_put_from_interrupt(pd, event);
    }
    if(events & QuonHalUcpdEventHardReset) {
        PdEvent event = {};
        event.id = PdEventIdHrst;
        pd_put_from_interrupt(pd, event);
    }
    if(events & QuonHalUcpdEventCcChange) {
        PdEvent event = {};
        event.id = PdEventIdCCState;
        // The CC levels are sampled inside the interrupt, so the event carries the state that
        // raised it.
        quon_hal_ucpd_get_cc(&event.cc.cc1, &event.cc.cc2);
        pd_put_from_interrupt(pd, event);
    }
}

// Sends one message from the service thread. It tries up to POWER_USB_PD_TX_ATTEMPTS times and
// waits up to POWER_USB_PD_TX_WAIT_MS on tx_idle after each failed attempt, at most 5 × 10 = 50 ms
// in all. If every attempt fails, the message is logged and dropped.
void pd_transmit(PowerUsbPd* pd, const PdMessage& message) {
    uint8_t bytes[kPdMaxMessageBytes];
    const size_t size = pd_message_encode(message, bytes);
    // An encode that yields no bytes stops the system.
    quon_check(size > 0);
    // the interrupt's GoodCRC may hold the line for a moment
    for(unsigned attempt = 0; attempt < POWER_USB_PD_TX_ATTEMPTS; attempt++) {
        if(quon_hal_ucpd_tx(QuonHalUcpdSopSop, bytes, size)) return;
        quon_semaphore_acquire(pd->tx_idle, POWER_USB_PD_TX_WAIT_MS);
    }
    QUON_LOG_W(TAG, "Tx failed, message type %u not sent", message.header.type);
}

// The values are stored before the attempt, so a report the queue refuses can be sent again by the
// CC poll; a successful send clears report_waiting.
void pd_report(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    pd->report_voltage_mv = voltage_mv;
    pd->report_current_ma = current_ma;
    pd->report_waiting = !power_try_usb_pd_update(pd->power, voltage_mv, current_ma);
    if(pd->report_waiting) QUON_LOG_W(TAG, "Power service busy, contract report deferred");
}

void pd_log_notes(const PowerUsbPd* pd, const PdSinkActions& a) {
    const uint32_t n = a.notes;
    const unsigned value = a.note_value;
    if(n & PdSinkNoteCcChange) QUON_LOG_I(TAG, "CC change line:%u level:%u", pd->sink.cc_line, value);
    if(n & PdSinkNoteSoftReset) QUON_LOG_I(TAG, "Soft reset");
    if(n & PdSinkNoteCapsClipped) {
        QUON_LOG_W(TAG, "Source offers more than %u capabilities, the first %u kept", (unsigned)kPdMaxCapabilities,
                   (unsigned)kPdMaxCapabilities);
    }
    if(n & PdSinkNoteCapsEmpty) QUON_LOG_W(TAG, "Source offers no fixed or PPS capability");
    if(n & PdSinkNoteRequestFixed) QUON_LOG_D(TAG, "Request fixed cap %u", value);
    if(n & PdSinkNoteRequestPps) QUON_LOG_D(TAG, "Request PPS cap %u", value);
    if(n & PdSinkNoteNoCapability) {
        QUON_LOG_W(TAG, "No capability for %lu mV, nothing requested",
                   static_cast<unsigned long>(pd->sink.requested_voltage_mv));
    }
    if(n & PdSinkNoteRequestRefused) QUON_LOG_W(TAG, "Request of cap %u refused", value);
    if(n & PdSinkNoteUnsupportedExt) QUON_LOG_W(TAG, "Unsupported ext msg %u", value);
    if(n & PdSinkNoteUnsupportedData) QUON_LOG_W(TAG, "Unsupported data msg %u", value);
    if(n & PdSinkNoteUnsupportedControl) QUON_LOG_W(TAG, "Unsupported control msg %u", value);
    if(n & PdSinkNoteHardReset) QUON_LOG_I(TAG, "HRST");
    if(n & PdSinkNoteFallback) QUON_LOG_W(TAG, "Fallback to passive mode");
}

// Carries out one set of sink decisions in a fixed order. Notes are logged first and reception is
// switched before anything is sent. Then the message is transmitted, the keep-alive timer is
// started or stopped, and the contract is reported last.
void pd_apply(PowerUsbPd* pd, const PdSinkActions& a) {
    pd_log_notes(pd, a);
    if(a.reception_changed) quon_hal_ucpd_set_rx(a.reception_line);
    if(a.transmit) pd_transmit(pd, *a.transmit);
    if(a.keep_alive == PdTimerAction::Start) quon_event_loop_timer_start(pd->keep_alive, kPdPpsKeepAliveMs);
    if(a.keep_alive == PdTimerAction::Stop) quon_event_loop_timer_stop(pd->keep_alive);
    if(a.report) pd_report(pd, a.report_voltage_mv, a.report_current_ma);
}

void pd_received(PowerUsbPd* pd, const PdEvent& event) {
    // Only SOP messages reach the sink; other ordered sets are logged and ignored.
    if(event.rx.sop != QuonHalUcpdSopSop) {
        QUON_LOG_W(TAG, "Unknown Ordered Set type %u", event.rx.sop);
        return;
    }
    PdMessage message;
    // A length above the copied bytes means the tail was cut in the interrupt, so the message is
    // dropped rather than decoded from partial data.
    if(event.rx.length > sizeof(event.rx.data) ||
       !pd_message_decode(std::span(event.rx.data, event.rx.length), &message)) {
        QUON_LOG_W(TAG, "Malformed message of %u bytes dropped", event.rx.length);
        return;
    }
    pd_apply(pd, pd_sink_message(&pd->sink, message));
}

// Handles one PdEvent per call. The loop calls it only when the queue has input, so the get
// without waiting has to succeed.
void pd_event(QuonEventLoopObject* object, void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    PdEvent event;
    quon_check(quon_message_queue_get(reinterpret_cast<QuonMessageQueue*>(object), &event, 0) == QuonStatusOk);
    switch(event.id) {
    case PdEventIdCCState: pd_apply(pd, pd_sink_cc_state(&pd->sink, event.cc.cc1, event.cc.cc2)); break;
    case PdEventIdRxDone: pd_received(pd, event); break;
    case PdEventIdRxError: QUON_LOG_W(TAG, "Rx error"); break;
    case PdEventIdHrst: pd_apply(pd, pd_sink_hard_reset(&pd->sink)); break;
    default: quon_crash("Unknown PD event");
    }
    // Drops are read and reset in one atomic step, so counts the interrupt adds meanwhile are kept
    // for the next report.
    const uint32_t dropped = pd->events_dropped.exchange(0);
    if(dropped != 0) QUON_LOG_W(TAG, "%lu events lost: queue full", static_cast<unsigned long>(dropped));
}

// Every 500 ms: the CC lines read again, so a change whose interrupt was lost still counts, and
// a contract report the power service had no room for goes out again.
void pd_cc_poll(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    uint8_t cc1 = 0, cc2 = 0;
    quon_hal_ucpd_get_cc(&cc1, &cc2);
    pd_apply(pd, pd_sink_cc_state(&pd->sink, cc1, cc2));
    if(pd->report_waiting) pd_report(pd, pd->report_voltage_mv, pd->report_current_ma);
}

// When the keep-alive timer runs out, the sink decides what to send and whether the timer starts
// again.
void pd_keep_alive(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    pd_apply(pd, pd_sink_keep_alive_expired(&pd->sink));
}

} // namespace

PowerUsbPd* power_usb_pd_alloc(Power* power, QuonEventLoop* loop) {
    // Placement new with value-initialisation zeroes every field, including the atomic drop
    // counter and the started flag.
    PowerUsbPd* pd = new(malloc(sizeof(PowerUsbPd))) PowerUsbPd{};
    pd->power = power;
    pd->queue = quon_message_queue_alloc(POWER_USB_PD_QUEUE_SIZE, sizeof(PdEvent));
    pd->tx_idle = quon_semaphore_alloc(1, 0);
    quon_event_loop_subscribe_message_queue(loop, pd->queue, QuonEventLoopEventIn, pd_event, pd);
    // Both timers exist from here on, but they run only once power_usb_pd_start or the sink's
    // actions start them.
    pd->cc_poll = quon_event_loop_timer_alloc(loop, pd_cc_poll, QuonEventLoopTimerTypePeriodic, pd);
    pd->keep_alive = quon_event_loop_timer_alloc(loop, pd_keep_alive, QuonEventLoopTimerTypeOnce, pd);
    return pd;
}

// Reached from power_update once the charger is charging; a second call stops the system at the
// check.
void power_usb_pd_start(PowerUsbPd* pd) {
    quon_check(!pd->started);
    pd->started = true;
    // The sink asks for the default voltage until a request changes it, and that is set before the
    // first CC state reaches it.
    pd->sink.requested_voltage_mv = kPdDefaultVoltageMv;
    quon_hal_ucpd_init_sink(pd_interrupt, pd);
    uint8_t cc1 = 0, cc2 = 0;
    quon_hal_ucpd_get_cc(&cc1, &cc2);
    // The CC lines are read once right away, so an already attached source is handled without
    // waiting for the first poll or interrupt.
    pd_apply(pd, pd_sink_cc_state(&pd->sink, cc1, cc2));
    quon_event_loop_timer_start(pd->cc_poll, kPdCcPollMs);
}

bool power_usb_pd_is_running(const PowerUsbPd* pd) {
    return pd->started;
}

void power_usb_pd_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    // Callers check power_usb_pd_is_running first, because a call before start stops the system.
    quon_check(pd->started);
    pd_apply(pd, pd_sink_request(&pd->sink, voltage_mv, current_ma));
}

void power_usb_pd_get_capabilities(const PowerUsbPd* pd, PowerPdInfo* info) {
    const PdSink& sink = pd->sink;
    info->cc_line = sink.cc_line;
    info->passive_mode_current = sink.passive_current_ma;
    info->cap_id = sink.cap_id_current;
    info->cap_number = sink.caps.cap_number;
    // All POWER_PD_CAPABILITIES_MAX slots are copied whatever cap_number says, so readers should
    // rely only on the first cap_number entries.
    for(unsigned i = 0; i < POWER_PD_CAPABILITIES_MAX; i++) {
        const PdCapability& c = sink.caps.cap[i];
        info->cap[i] = PowerPdCapability{c.voltage_min_mv, c.voltage_max_mv, c.current_max_ma, c.pdo_id, c.is_fixed};
    }
}
