// USB Type-C / PD port controller over the board's Type-C port model. Received messages wait in
// a small receive queue (the controller's buffer plus what its DMA would still take); each one
// raises RxDone in turn, so the caller reads one message per event. A transmission leaves the
// port at once: TxDone is raised right after the bytes are handed to the cable. Reception (and
// Hard Reset detection) works only on the line chosen with quon_hal_ucpd_set_rx.

#include <quon_hal_bus.h>
#include <quon_hal_interrupt.h>
#include <quon_hal_ucpd.h>

#include "hal_internal.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr QuonHalInterruptId kInterrupt = QuonHalInterruptIdUcpd1;
// Beyond this many unread messages the next one is an overrun (reported as RxError).
constexpr size_t kRxQueueDepth = 8;

struct Received {
    std::vector<uint8_t> bytes;
};

std::mutex g_mutex;
std::deque<Received> g_rx;
std::atomic<QuonHalUcpdCallback> g_callback{nullptr};
std::atomic<void*> g_context{nullptr};
std::atomic<uint8_t> g_line{0};
std::atomic<uint32_t> g_events{0};
uint32_t g_dma[2] = {0, 0};
bool g_active = false; // under g_mutex

void raise(uint32_t events) {
    g_events.fetch_or(events);
    quon_hal_interrupt_raise(kInterrupt);
}

void isr(void*) {
    uint32_t events = g_events.exchange(0);
    QuonHalUcpdCallback callback = g_callback.load();
    if(callback != nullptr && events != 0) callback(events, g_context.load());
}

void on_message(unsigned line, const std::vector<uint8_t>& message) {
    if(g_line.load() != line) return;
    {
        std::lock_guard lock(g_mutex);
        if(!g_active) return;
        if(g_rx.size() >= kRxQueueDepth || message.size() > QUON_HAL_UCPD_MESSAGE_MAX) {
            raise(QuonHalUcpdEventRxError);
            return;
        }
        g_rx.push_back(Received{message});
    }
    raise(QuonHalUcpdEventRxDone);
}

void on_hard_reset(unsigned line) {
    if(g_line.load() != line) return;
    {
        std::lock_guard lock(g_mutex);
        if(!g_active) return;
        g_rx.clear(); // a hard reset throws away whatever the port held
    }
    raise(QuonHalUcpdEventHardReset);
}

void on_cc_changed() {
    {
        std::lock_guard lock(g_mutex);
        if(!g_active) return;
    }
    raise(QuonHalUcpdEventCcChange);
}

} // namespace

namespace hal {
void ucpd_attach() {
    {
        std::lock_guard lock(g_mutex);
        g_active = false;
        g_rx.clear();
    }
    g_callback.store(nullptr);
    g_line.store(0);
    g_events.store(0);
    the_board().typec.set_near_side({on_message, on_hard_reset, on_cc_changed});
}

void ucpd_detach() {
    if(board::current() != nullptr) the_board().typec.set_near_side({});
    std::lock_guard lock(g_mutex);
    g_active = false;
    g_rx.clear();
}
} // namespace hal

extern "C" {

void quon_hal_ucpd_init_sink(QuonHalUcpdCallback callback, void* context) {
    quon_check(callback != nullptr);
    {
        std::lock_guard lock(g_mutex);
        quon_check(!g_active);
        g_rx.clear();
    }
    quon_hal_bus_enable(QuonHalBusUcpd1);
    quon_hal_bus_enable(QuonHalBusCrc);
    quon_check(quon_hal_dma_allocate_gpdma_channel(&g_dma[0]));
    quon_check(quon_hal_dma_allocate_gpdma_channel(&g_dma[1]));
    g_line.store(0);
    g_events.store(0);
    g_context.store(context);
    g_callback.store(callback);
    quon_hal_interrupt_set_isr_ex(kInterrupt, QuonHalInterruptPriorityHighest, isr, nullptr);
    std::lock_guard lock(g_mutex);
    g_active = true;
}

void quon_hal_ucpd_deinit(void) {
    {
        std::lock_guard lock(g_mutex);
        if(!g_active) return;
        g_active = false;
        g_rx.clear();
    }
    quon_hal_interrupt_set_isr(kInterrupt, nullptr, nullptr);
    g_callback.store(nullptr);
    g_line.store(0);
    quon_hal_dma_free_gpdma_channel(g_dma[0]);
    quon_hal_dma_free_gpdma_channel(g_dma[1]);
    quon_hal_bus_disable(QuonHalBusUcpd1);
}

void quon_hal_ucpd_get_cc(uint8_t* cc1_level, uint8_t* cc2_level) {
    quon_check(cc1_level != nullptr && cc2_level != nullptr);
    hal::the_board().typec.cc_levels(cc1_level, cc2_level);
}

void quon_hal_ucpd_set_rx(uint8_t cc_line) {
    quon_check(cc_line <= 2);
    std::lock_guard lock(g_mutex);
    quon_check(g_active);
    if(cc_line != g_line.load()) g_rx.clear();
    g_line.store(cc_line);
}

bool quon_hal_ucpd_rx_read(uint8_t* buffer, size_t size, size_t* length, QuonHalUcpdSop* sop) {
    quon_check(buffer != nullptr && length != nullptr);
    bool more = false;
    {
        std::lock_guard lock(g_mutex);
        if(g_rx.empty()) return false;
        const Received& front = g_rx.front();
        if(front.bytes.size() > size) return false;
        std::memcpy(buffer, front.bytes.data(), front.bytes.size());
        *length = front.bytes.size();
        if(sop != nullptr) *sop = QuonHalUcpdSopSop; // the cable carries no plug that answers SOP'/SOP''
        g_rx.pop_front();
        more = !g_rx.empty();
    }
    if(more) raise(QuonHalUcpdEventRxDone);
    return true;
}

bool quon_hal_ucpd_tx(QuonHalUcpdSop sop, const uint8_t* message, size_t length) {
    quon_check(message != nullptr || length == 0);
    unsigned line = g_line.load();
    {
        std::lock_guard lock(g_mutex);
        if(!g_active || line == 0 || length == 0 || length > QUON_HAL_UCPD_MESSAGE_MAX) return false;
    }
    // Only the port partner listens: the cable has no marker that would answer SOP' or SOP''.
    if(sop == QuonHalUcpdSopSop) hal::the_board().typec.send_to_far_end(line, message, length);
    raise(QuonHalUcpdEventTxDone);
    return true;
}

void quon_hal_ucpd_tx_hard_reset(void) {
    unsigned line = g_line.load();
    {
        std::lock_guard lock(g_mutex);
        if(!g_active || line == 0) return;
        g_rx.clear();
    }
    hal::the_board().typec.hard_reset_to_far_end(line);
}

} // extern "C"
