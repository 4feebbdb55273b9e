// Serial ports over the board's serial lines. Each port has a receive FIFO filled by a host
// thread that reads the line; the port's interrupt handler (interrupt context) reports to the
// owner's callbacks: received data, line idle after a burst, errors, completed DMA transfers.
// The log port (Usart6) writes straight to the board's console.

#include <quon_hal_interrupt.h>
#include <quon_hal_serial.h>

#include "hal_internal.h"
#include "hal_serial_i.h"

#include <serial_wire.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

// A handle is just the port's id; each lives inside its Port in g_ports, so port_of maps it back
// by index.
struct QuonHalSerialHandle {
    QuonHalSerialId id;
};

namespace {

constexpr size_t kFifoSize = 16384;
// Internal completion bits share the events word with the public receive events; port_isr hands
// only data, idle and error bits to the receive callback.
constexpr uint32_t kEventDmaRxDone = 1u << 8;
constexpr uint32_t kEventTxDone = 1u << 9;
constexpr uint32_t kErrorEvents = QuonHalSerialRxEventFrameError | QuonHalSerialRxEventNoiseError |
                                  QuonHalSerialRxEventParityError | QuonHalSerialRxEventOverrunError;

// State of one port. The mutex guards the plain fields, while the atomics are also read by
// port_isr without it; changed wakes both worker threads and callers waiting on auto-baud,
// transmit completion or FIFO space.
struct Port {
    QuonHalSerialHandle handle;
    std::mutex mutex;
    std::condition_variable changed;
    bool initialised = false;
    uint32_t baud = 0;
    QuonHalSerialFlowControl flow = QuonHalSerialFlowControlNone;

    std::atomic<QuonHalSerialTxCallback> tx_callback{nullptr};
    std::atomic<QuonHalSerialRxCallback> rx_callback{nullptr};
    std::atomic<void*> context{nullptr};
    // Set by the threads and by calls on this port, and taken in a single exchange by port_isr.
    std::atomic<uint32_t> events{0};

    uint8_t fifo[kFifoSize];
    // Ring buffer: head is the oldest byte and count the bytes held, so the next byte goes to
    // (head + count) % kFifoSize.
    size_t head = 0, count = 0;
    bool async_rx = false, report_errors = false;
    // Active DMA receive target, with dma_rx_done of dma_rx_size bytes filled; null when none is
    // active.
    uint8_t* dma_rx = nullptr;
    size_t dma_rx_size = 0, dma_rx_done = 0;

    // Set while a caller waits in quon_hal_serial_set_auto_baud_rate; the next burst whose first
    // byte matches auto_baud_byte sets the baud.
    bool auto_baud_wait = false;
    int auto_baud_byte = -1; // -1: any byte
    bool auto_baud_found = false;

    const uint8_t* dma_tx = nullptr;
    size_t dma_tx_size = 0;
    // True from quon_hal_serial_dma_tx until tx_main's send returns.
    bool tx_busy = false;

    bool stop = false;
    std::thread rx_thread, tx_thread;
};

Port g_ports[QuonHalSerialIdMax];

// Port interrupts follow Usart1 in id order: port id 2 maps to QuonHalInterruptIdUsart1 + 2.
QuonHalInterruptId interrupt_of(QuonHalSerialId id) {
    return static_cast<QuonHalInterruptId>(static_cast<int>(QuonHalInterruptIdUsart1) + static_cast<int>(id));
}

Port& port_of(QuonHalSerialHandle* handle) {
    quon_check(handle != nullptr && handle->id >= 0 && handle->id < QuonHalSerialIdMax);
    return g_ports[handle->id];
}

bool is_console(QuonHalSerialId id) {
    return id == static_cast<QuonHalSerialId>(board::kLogPort);
}

void push_fifo(Port& p, const uint8_t* data, size_t size) {
    for(size_t i = 0; i < size; i++) {
        // When full, the rest of the burst is dropped and an overrun flagged; bytes already stored
        // stay.
        if(p.count == kFifoSize) {
            p.events |= QuonHalSerialRxEventOverrunError;
            return;
        }
        p.fifo[(p.head + p.count++) % kFifoSize] = data[i];
    }
}

void port_isr(void* context) {
    Port& p = *static_cast<Port*>(context);
    // All pending events are taken at once and are consumed even if no callback ends up receiving
    // them.
    uint32_t events = p.events.exchange(0);
    void* ctx = p.context.load();
    if(events & kEventTxDone) {
        QuonHalSerialTxCallback tx = p.tx_callback.load();
        if(tx != nullptr) tx(&p.handle, QuonHalSerialTxEventComplete, ctx);
    }
    QuonHalSerialRxCallback rx = p.rx_callback.load();
    if(rx == nullptr) return;
    // A finished DMA receive is reported as a data event whether or not asynchronous receive is
    // on.
    if(events & kEventDmaRxDone) rx(&p.handle, QuonHalSerialRxEventData, ctx);
    bool async_rx, report_errors;
    {
        std::lock_guard lock(p.mutex);
        async_rx = p.async_rx;
        report_errors = p.report_errors;
    }
    // Without asynchronous receive, data, idle and error events end here unreported.
    if(!async_rx) return;
    uint32_t rx_events =
        events & (QuonHalSerialRxEventData | QuonHalSerialRxEventIdle | (report_errors ? kErrorEvents : 0));
    if(rx_events != 0) rx(&p.handle, rx_events, ctx);
}

void receive(Port& p, uint32_t baud, const uint8_t* data, size_t size) {
    std::lock_guard lock(p.mutex);
    if(!p.initialised || size == 0) return;
    // Auto-baud looks only at the burst's first byte; with auto_baud_byte at -1 any burst matches
    // and its rate is adopted.
    if(p.auto_baud_wait && (p.auto_baud_byte < 0 || data[0] == p.auto_baud_byte)) {
        p.baud = baud;
        p.auto_baud_wait = false;
        p.auto_baud_found = true;
        p.changed.notify_all();
    }
    // A burst sent at a rate the port does not match is dropped whole.
    if(!board::serial_baud_matches(baud, p.baud)) {
        p.events |= QuonHalSerialRxEventFrameError; // sampled at the wrong rate: garbage
        return;
    }
    if(p.dma_rx != nullptr) {
        // The DMA buffer fills before the FIFO: with 6 of 10 bytes done and an 8-byte burst, 4
        // complete the buffer and 4 go to the FIFO.
        size_t take = std::min(size, p.dma_rx_size - p.dma_rx_done);
        std::memcpy(p.dma_rx + p.dma_rx_done, data, take);
        p.dma_rx_done += take;
        data += take;
        size -= take;
        if(p.dma_rx_done == p.dma_rx_size) {
            p.dma_rx = nullptr;
            p.events |= kEventDmaRxDone;
        }
    }
    if(size > 0) {
        push_fifo(p, data, size);
        p.events |= QuonHalSerialRxEventData;
    }
    // Each burst ends with an idle event, as the line goes quiet after it.
    p.events |= QuonHalSerialRxEventIdle;
}

void rx_main(Port* p, int fd) {
    std::vector<uint8_t> data;
    data.reserve(board::kSerialMaxBurst);
    while(true) {
        {
            std::unique_lock lock(p->mutex);
            // With RTS flow control the receiver holds the sender off while its FIFO cannot take
            // another burst and no DMA transfer is waiting for bytes: they stay in the line
            // instead of being lost, as the real RTS line stops the other side's transmitter.
            while(!p->stop && (p->flow & QuonHalSerialFlowControlRts) != 0 && p->dma_rx == nullptr &&
                  kFifoSize - p->count < board::kSerialMaxBurst) {
                p->changed.wait_for(lock, std::chrono::milliseconds(50));
            }
            // Stop is checked under the mutex each round; the 50 ms receive timeout below bounds
            // how long a stop waits for this thread.
            if(p->stop) return;
        }
        uint32_t baud = 0;
        if(!board::serial_wire_receive(fd, baud, data, 50)) continue;
        receive(*p, baud, data.data(), data.size());
        // One interrupt per burst, raised outside the mutex since port_isr takes it.
        quon_hal_interrupt_raise(interrupt_of(p->handle.id));
    }
}

size_t send(Port& p, const uint8_t* data, size_t size, int timeout_ms) {
    board::VirtualBoard& b = hal::the_board();
    // The log port bypasses the serial wire: partial writes are resumed, and a failing or zero
    // write ends the loop with the count written so far.
    if(is_console(p.handle.id)) {
        size_t done = 0;
        while(done < size) {
            ssize_t n = ::write(b.console_fd, data + done, size - done);
            if(n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }
    // Other ports go over the wire at the port's current baud; the count returned is what the wire
    // reports.
    return board::serial_wire_send(b.serial_near[p.handle.id], p.baud, data, size, timeout_ms);
}

void tx_main(Port* p) {
    std::unique_lock lock(p->mutex);
    while(true) {
        // A stop while a send is running is seen only after that send returns.
        p->changed.wait(lock, [p] { return p->stop || p->dma_tx != nullptr; });
        if(p->stop) return;
        const uint8_t* data = p->dma_tx;
        size_t size = p->dma_tx_size;
        lock.unlock();
        // Sent with no timeout and without the mutex, so receive and other calls on the port carry
        // on meanwhile.
        send(*p, data, size, -1);
        lock.lock();
        p->dma_tx = nullptr;
        p->tx_busy = false;
        p->changed.notify_all();
        p->events |= kEventTxDone;
        lock.unlock();
        quon_hal_interrupt_raise(interrupt_of(p->handle.id));
        lock.lock();
    }
}

int timeout_to_ms(uint32_t timeout) {
    // The all-ones timeout means wait forever (-1); other values are clamped, so 0x80000000
    // becomes 2147483647 ms.
    return timeout == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<uint32_t>(timeout, INT32_MAX));
}

} // namespace

namespace hal {

QuonHalSerialHandle* serial_handle(QuonHalSerialId id) {
    quon_check(id >= 0 && id < QuonHalSerialIdMax);
    // Stores the id as well, so a handle taken here is valid even before serial_attach.
    g_ports[id].handle.id = id;
    return &g_ports[id].handle;
}

void serial_attach() {
    for(int i = 0; i < QuonHalSerialIdMax; i++) g_ports[i].handle.id = static_cast<QuonHalSerialId>(i);
}

} // namespace hal

extern "C" {

QuonHalSerialId quon_hal_serial_get_id(const QuonHalSerialHandle* handle) {
    quon_check(handle != nullptr);
    return handle->id;
}

void quon_hal_serial_init(QuonHalSerialHandle* handle, uint32_t baud) {
    Port& p = port_of(handle);
    quon_check(baud > 0);
    // Deinit first joins threads left by an earlier init and clears its state, so init can be
    // repeated.
    quon_hal_serial_deinit(handle);
    {
        std::lock_guard lock(p.mutex);
        p.initialised = true;
        p.baud = baud;
        p.stop = false;
        // The receive FIFO and pending events are emptied here rather than in deinit.
        p.head = p.count = 0;
        p.events = 0;
    }
    // The handler is installed before the threads start, since both raise this interrupt.
    quon_hal_interrupt_set_isr_ex(interrupt_of(handle->id), QuonHalInterruptPriorityHigh, port_isr, &p);
    int fd = hal::the_board().serial_near[handle->id];
    // A port without a line descriptor gets no receive thread; transmit still runs.
    if(fd >= 0) p.rx_thread = std::thread(rx_main, &p, fd);
    p.tx_thread = std::thread(tx_main, &p);
}

void quon_hal_serial_deinit(QuonHalSerialHandle* handle) {
    Port& p = port_of(handle);
    {
        std::lock_guard lock(p.mutex);
        p.stop = true;
        // Wakes tx_main and any flow-control wait in rx_main so both see stop before the joins.
        p.changed.notify_all();
    }
    if(p.rx_thread.joinable()) p.rx_thread.join();
    if(p.tx_thread.joinable()) p.tx_thread.join();
    // Removed only after both threads are joined, so neither raises the interrupt afterwards.
    quon_hal_interrupt_set_isr(interrupt_of(handle->id), nullptr, nullptr);
    std::lock_guard lock(p.mutex);
    p.initialised = false;
    p.async_rx = p.report_errors = false;
    p.dma_rx = nullptr;
    p.dma_tx = nullptr;
    p.tx_busy = false;
    p.auto_baud_wait = false;
    p.flow = QuonHalSerialFlowControlNone;
    p.tx_callback = nullptr;
    p.rx_callback = nullptr;
    p.context = nullptr;
}

void quon_hal_serial_set_baud_rate(QuonHalSerialHandle* handle, uint32_t baud) {
    Port& p = port_of(handle);
    quon_check(baud > 0);
    std::lock_guard lock(p.mutex);
    p.baud = baud;
}

uint32_t quon_hal_serial_get_baud_rate(QuonHalSerialHandle* handle) {
    Port& p = port_of(handle);
    std::lock_guard lock(p.mutex);
    return p.baud;
}

bool quon_hal_serial_set_auto_baud_rate(QuonHalSerialHandle* handle, QuonHalSerialAutoBaudMode mode, uint32_t timeout) {
    Port& p = port_of(handle);
    std::unique_lock lock(p.mutex);
    quon_check(p.initialised);
    // The two frame modes match a specific first byte; any other mode accepts the first burst
    // whatever it holds.
    p.auto_baud_byte = mode == QuonHalSerialAutoBaudMode0x55Frame   ? 0x55
                       : mode == QuonHalSerialAutoBaudMode0x7FFrame ? 0x7F
                                                                    : -1;
    p.auto_baud_found = false;
    p.auto_baud_wait = true;
    // The receive thread sets auto_baud_found and notifies; on timeout the wait ends with it still
    // false.
    p.changed.wait_for(lock, std::chrono::milliseconds(timeout), [&p] { return p.auto_baud_found; });
    // Cleared either way, so a burst arriving after a timeout leaves the baud alone.
    p.auto_baud_wait = false;
    return p.auto_baud_found;
}

void quon_hal_serial_set_hw_flow_control(QuonHalSerialHandle* handle, QuonHalSerialFlowControl flow_control) {
    Port& p = port_of(handle);
    quon_check(flow_control >= QuonHalSerialFlowControlNone && flow_control <= QuonHalSerialFlowControlRtsCts);
    std::lock_guard lock(p.mutex);
    // the line is a socket: its buffer already holds the sender back as CTS would
    p.flow = flow_control;
}

size_t quon_hal_serial_tx(QuonHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    Port& p = port_of(handle);
    quon_check(buffer != nullptr || size == 0);
    {
        std::lock_guard lock(p.mutex);
        quon_check(p.initialised);
    }
    // Blocking send on the caller's thread; an empty buffer returns 0 without touching the line.
    return size == 0 ? 0 : send(p, buffer, size, timeout_to_ms(timeout));
}

bool quon_hal_serial_tx_wait_complete(QuonHalSerialHandle* handle, uint32_t timeout) {
    Port& p = port_of(handle);
    std::unique_lock lock(p.mutex);
    // Only the all-ones timeout waits forever; other values wait that many milliseconds and report
    // whether the transfer finished.
    if(timeout == 0xFFFFFFFFu) {
        p.changed.wait(lock, [&p] { return !p.tx_busy; });
        return true;
    }
    return p.changed.wait_for(lock, std::chrono::milliseconds(timeout), [&p] { return !p.tx_busy; });
}

void quon_hal_serial_dma_tx(QuonHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    Port& p = port_of(handle);
    quon_check(buffer != nullptr && size > 0);
    std::lock_guard lock(p.mutex);
    // One DMA transfer at a time: starting another before the first completes stops at the check.
    quon_check(p.initialised && !p.tx_busy);
    p.dma_tx = buffer;
    p.dma_tx_size = size;
    p.tx_busy = true;
    p.changed.notify_all();
}

void quon_hal_serial_set_callback(QuonHalSerialHandle* handle, QuonHalSerialTxCallback tx_callback,
                                  QuonHalSerialRxCallback rx_callback, void* context) {
    Port& p = port_of(handle);
    p.tx_callback = nullptr;
    p.rx_callback = nullptr;
    p.context = context;
    p.tx_callback = tx_callback;
    p.rx_callback = rx_callback;
}

void quon_hal_serial_async_rx_start(QuonHalSerialHandle* handle, bool report_errors) {
    Port& p = port_of(handle);
    bool pending;
    {
        std::lock_guard lock(p.mutex);
        quon_check(p.initialised && p.dma_rx == nullptr);
        p.async_rx = true;
        p.report_errors = report_errors;
        // Bytes already in the FIFO are announced at once, so data received before the start is
        // still reported.
        pending = p.count > 0;
        if(pending) p.events |= QuonHalSerialRxEventData;
    }
    if(pending) quon_hal_interrupt_raise(interrupt_of(handle->id));
}

void quon_hal_serial_async_rx_stop(QuonHalSerialHandle* handle) {
    Port& p = port_of(handle);
    std::lock_guard lock(p.mutex);
    p.async_rx = false;
}

void quon_hal_serial_dma_rx_start(QuonHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    Port& p = port_of(handle);
    quon_check(buffer != nullptr && size > 0);
    bool done = false;
    {
        std::lock_guard lock(p.mutex);
        // DMA receive and asynchronous receive exclude each other; the check fails while
        // asynchronous receive is on.
        quon_check(p.initialised && !p.async_rx);
        p.dma_rx = buffer;
        p.dma_rx_size = size;
        p.dma_rx_done = 0;
        // bytes already waiting in the receiver are taken first
        while(p.count > 0 && p.dma_rx_done < size) {
            // A 4-byte request with 6 bytes waiting takes the 4 oldest, completes at once and
            // leaves 2 in the FIFO.
            buffer[p.dma_rx_done++] = p.fifo[p.head];
            p.head = (p.head + 1) % kFifoSize;
            p.count--;
        }
        if(p.dma_rx_done == size) {
            p.dma_rx = nullptr;
            p.events |= kEventDmaRxDone;
            done = true;
        }
        p.changed.notify_all(); // room in the FIFO, or a transfer waiting: the line may flow again
    }
    if(done) quon_hal_interrupt_raise(interrupt_of(handle->id));
}

void quon_hal_serial_dma_rx_stop(QuonHalSerialHandle* handle) {
    Port& p = port_of(handle);
    std::lock_guard lock(p.mutex);
    // Bytes already copied stay in the buffer with no completion reported; later bytes go to the
    // FIFO.
    p.dma_rx = nullptr;
}

bool quon_hal_serial_rx_available(QuonHalSerialHandle* handle) {
    Port& p = port_of(handle);
    std::lock_guard lock(p.mutex);
    return p.count > 0;
}

uint8_t quon_hal_serial_rx(QuonHalSerialHandle* handle) {
    Port& p = port_of(handle);
    std::lock_guard lock(p.mutex);
    // An empty FIFO returns 0, the same as a received zero byte; quon_hal_serial_rx_available
    // tells them apart.
    if(p.count == 0) return 0;
    uint8_t byte = p.fifo[p.head];
    p.head = (p.head + 1) % kFifoSize;
    p.count--;
    // rx_main holds the line while free space is below kSerialMaxBurst and is woken as space
    // reaches exactly that size; its 50 ms wait covers the rest.
    if(kFifoSize - p.count == board::kSerialMaxBurst) p.changed.notify_all(); // room for a burst again
    return byte;
}

void quon_hal_serial_clear(QuonHalSerialHandle* handle, QuonHalSerialDirection direction) {
    Port& p = port_of(handle);
    std::lock_guard lock(p.mutex);
    // Only the receive direction is acted on; a transmit in flight is untouched.
    if(direction & QuonHalSerialDirectionRx) {
        p.head = p.count = 0;
        // Idle and internal completion bits stay pending.
        p.events &= ~(QuonHalSerialRxEventData | kErrorEvents);
        p.changed.notify_all();
    }
}

} // extern "C"
