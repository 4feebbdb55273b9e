// USB Type-C / PD port controller over the board's Type-C port model. Received messages wait in
// a small receive queue (the controller's buffer plus what its DMA would still take); each one
// raises RxDone in turn, so the caller reads one message per event. A transmission is handed to
// the port's transmitter thread (the PHY), which puts it on the cable and raises TxDone.
// Reception (and Hard Reset detection) works only on the line chosen with quon_hal_ucpd_set_rx.
//
// The receive and transmit paths run in interrupt context (the caller answers GoodCRC from its
// interrupt callback), where the firmware heap must not be touched: both queues are fixed
// arrays, and everything that allocates (the cable model) runs on the transmitter thread.

#include <quon_hal_bus.h>
#include <quon_hal_interrupt.h>
#include <quon_hal_ucpd.h>

#include "hal_internal.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr QuonHalInterruptId kInterrupt = QuonHalInterruptIdUcpd1;
// Beyond this many unread messages the next one is an overrun (reported as RxError).
constexpr size_t kRxQueueDepth = 8;

struct Message {
    size_t length = 0;
    uint8_t bytes[QUON_HAL_UCPD_MESSAGE_MAX];
};

// A fixed ring of whole messages; never allocates.
template <size_t Depth>
struct MessageRing {
    std::array<Message, Depth> slots;
    size_t head = 0;
    size_t count = 0;

    bool empty() const { return count == 0; }
    bool full() const { return count == Depth; }
    void clear() { head = count = 0; }
    Message& front() { return slots[head]; }
    void pop_front() {
        head = (head + 1) % Depth;
        count--;
    }
    void push_back(const uint8_t* bytes, size_t length) {
        Message& slot = slots[(head + count) % Depth];
        std::memcpy(slot.bytes, bytes, length);
        slot.length = length;
        count++;
    }
};

std::mutex g_mutex;
MessageRing<kRxQueueDepth> g_rx;

// Transmitter: messages leave in order. The controller sends one at a time; the queue behind it
// stands for the short wait until the line is free, so a GoodCRC from the interrupt is not lost
// while a message of the thread is on its way.
constexpr size_t kTxQueueDepth = 4;
struct Transmission {
    unsigned line = 0;
    bool hard_reset = false;
    Message message;
};
std::mutex g_tx_mutex;
std::condition_variable g_tx_wake;
std::array<Transmission, kTxQueueDepth> g_tx; // under g_tx_mutex
size_t g_tx_head = 0;                         // under g_tx_mutex
size_t g_tx_count = 0;                        // under g_tx_mutex
bool g_tx_stop = false;                       // under g_tx_mutex
std::thread g_tx_thread;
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
        if(g_rx.full() || message.size() > QUON_HAL_UCPD_MESSAGE_MAX) {
            raise(QuonHalUcpdEventRxError);
            return;
        }
        g_rx.push_back(message.data(), message.size());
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

void transmitter_main() {
    std::unique_lock lock(g_tx_mutex);
    for(;;) {
        g_tx_wake.wait(lock, [] { return g_tx_count != 0 || g_tx_stop; });
        if(g_tx_stop) return;
        Transmission job = g_tx[g_tx_head];
        g_tx_head = (g_tx_head + 1) % kTxQueueDepth;
        g_tx_count--;
        lock.unlock();
        if(job.hard_reset) {
            hal::the_board().typec.hard_reset_to_far_end(job.line);
        } else {
            hal::the_board().typec.send_to_far_end(job.line, job.message.bytes, job.message.length);
        }
        // Hard Reset signalling has no completion event.
        if(!job.hard_reset) raise(QuonHalUcpdEventTxDone);
        lock.lock();
    }
}

void transmitter_start() {
    std::lock_guard lock(g_tx_mutex);
    if(g_tx_thread.joinable()) return;
    g_tx_stop = false;
    g_tx_head = g_tx_count = 0;
    g_tx_thread = std::thread(transmitter_main);
}

void transmitter_stop() {
    {
        std::lock_guard lock(g_tx_mutex);
        if(!g_tx_thread.joinable()) return;
        g_tx_stop = true;
    }
    g_tx_wake.notify_all();
    g_tx_thread.join();
    std::lock_guard lock(g_tx_mutex);
    g_tx_head = g_tx_count = 0;
}

// Queues one transmission; false while the queue is full (or the port is off).
bool transmitter_put(unsigned line, bool hard_reset, const uint8_t* message, size_t length) {
    {
        std::lock_guard lock(g_tx_mutex);
        if(g_tx_count == kTxQueueDepth || !g_tx_thread.joinable()) return false;
        Transmission& slot = g_tx[(g_tx_head + g_tx_count) % kTxQueueDepth];
        slot.line = line;
        slot.hard_reset = hard_reset;
        slot.message.length = length;
        if(length != 0) std::memcpy(slot.message.bytes, message, length);
        g_tx_count++;
    }
    g_tx_wake.notify_one();
    return true;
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
    transmitter_stop();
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
    transmitter_start();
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
    transmitter_stop();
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
        const Message& front = g_rx.front();
        if(front.length > size) return false;
        std::memcpy(buffer, front.bytes, front.length);
        *length = front.length;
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
    // Such a message still leaves the port and completes.
    if(sop != QuonHalUcpdSopSop) {
        raise(QuonHalUcpdEventTxDone);
        return true;
    }
    return transmitter_put(line, false, message, length);
}

void quon_hal_ucpd_tx_hard_reset(void) {
    unsigned line = g_line.load();
    {
        std::lock_guard lock(g_mutex);
        if(!g_active || line == 0) return;
        g_rx.clear();
    }
    // A Hard Reset goes out even behind a message still in flight: wait for the transmitter
    // to take it (the controller would abort the message; the model delivers it first).
    while(!transmitter_put(line, true, nullptr, 0)) {
        std::lock_guard lock(g_tx_mutex);
        if(!g_tx_thread.joinable()) return;
        std::this_thread::yield();
    }
}

} // extern "C"
