// Front display link and row scan. The link's DMA transfer runs on a worker that clocks the
// bytes into the LED driver model and then raises the transfer-complete interrupt. The row
// scan is a ticker that hands the (live) scan table to the row-driver model once per table
// pass and raises the pass-complete interrupt, followed by the scan timer's compare interrupt
// when that is enabled. A table pass takes 4 ms here (the device's scan is faster; only the
// order of events matters to the driver).

#include <quon_hal_interrupt.h>
#include <quon_hal_led_link.h>
#include <quon_hal_host.h>

#include "hal_internal.h"

#include <core/port/quon_port.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr QuonHalInterruptId kLinkDmaInterrupt = static_cast<QuonHalInterruptId>(QuonHalInterruptIdGpdma1Channel0 + 14);
constexpr QuonHalInterruptId kScanDmaInterrupt = QuonHalInterruptIdGpdma1Channel15;
constexpr QuonHalInterruptId kScanTimerInterrupt = QuonHalInterruptIdTim1;
constexpr auto kScanPass = std::chrono::milliseconds(4);

struct Callback {
    std::atomic<QuonHalLedLinkCallback> function{nullptr};
    std::atomic<void*> context{nullptr};
};

void run_callback(void* context) {
    auto* cb = static_cast<Callback*>(context);
    QuonHalLedLinkCallback function = cb->function.load();
    if(function != nullptr) function(cb->context.load());
}

Callback g_link_done, g_scan_cycle, g_scan_compare;
std::atomic<bool> g_compare_enabled{false};
// Where DMA transfers were started from: the compare interrupt (in step with the scan) or not.
std::atomic<bool> g_in_compare{false};
std::atomic<uint32_t> g_starts_at_compare{0}, g_starts_elsewhere{0}, g_starts_while_busy{0};

void run_compare(void* context) {
    g_in_compare.store(true);
    run_callback(context);
    g_in_compare.store(false);
}

struct Link {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread worker;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool start = false;
    bool busy = false;
    bool stop = false;
} g_link;

struct Scan {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread ticker;
    const uint8_t* table = nullptr;
    size_t size = 0;
    bool running = false;
    bool stop = false;
} g_scan;

void link_worker() {
    std::unique_lock lock(g_link.mutex);
    while(true) {
        g_link.wake.wait(lock, [] { return g_link.stop || g_link.start; });
        if(g_link.stop) return;
        g_link.start = false;
        const uint8_t* data = g_link.data;
        size_t size = g_link.size;
        lock.unlock();
        hal::the_board().leds.feed_link(data, size);
        lock.lock();
        g_link.busy = false;
        g_link.wake.notify_all();
        lock.unlock();
        quon_hal_interrupt_raise(kLinkDmaInterrupt);
        lock.lock();
    }
}

void scan_ticker() {
    std::unique_lock lock(g_scan.mutex);
    auto next = std::chrono::steady_clock::now();
    while(!g_scan.stop) {
        next += kScanPass;
        if(g_scan.wake.wait_until(lock, next, [] { return g_scan.stop; })) break;
        if(!g_scan.running || g_scan.table == nullptr) continue;
        hal::the_board().leds.set_scan_table(g_scan.table, g_scan.size);
        lock.unlock();
        // in order, as on the device: the pass ends, then the compare point of the next pass
        if(g_scan_cycle.function.load() != nullptr) quon_port_isr_run(run_callback, &g_scan_cycle);
        if(g_compare_enabled.load() && g_scan_compare.function.load() != nullptr)
            quon_port_isr_run(run_compare, &g_scan_compare);
        lock.lock();
    }
}

void set(Callback& cb, QuonHalLedLinkCallback function, void* context) {
    cb.function.store(nullptr);
    cb.context.store(context);
    cb.function.store(function);
}

} // namespace

namespace hal {
void led_link_stop() {
    quon_hal_led_scan_deinit();
    quon_hal_led_link_deinit();
}
} // namespace hal

extern "C" {

void quon_hal_led_link_init(void) {
    std::lock_guard lock(g_link.mutex);
    if(g_link.worker.joinable()) return;
    g_link.stop = false;
    g_link.worker = std::thread(link_worker);
    quon_hal_interrupt_set_isr_ex(kLinkDmaInterrupt, QuonHalInterruptPriorityHighest, run_callback, &g_link_done);
}

void quon_hal_led_link_deinit(void) {
    {
        std::lock_guard lock(g_link.mutex);
        g_link.stop = true;
    }
    g_link.wake.notify_all();
    if(g_link.worker.joinable()) g_link.worker.join();
    std::lock_guard lock(g_link.mutex);
    g_link.busy = g_link.start = false;
    quon_hal_interrupt_set_isr(kLinkDmaInterrupt, nullptr, nullptr);
}

bool quon_hal_led_link_tx(const uint8_t* data, size_t size, uint32_t timeout_ms) {
    quon_check(data != nullptr && size > 0);
    std::unique_lock lock(g_link.mutex);
    if(!g_link.wake.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return !g_link.busy; })) return false;
    hal::the_board().leds.feed_link(data, size);
    return true;
}

void quon_hal_led_link_dma_load(const uint8_t* data, size_t size) {
    quon_check(data != nullptr && size > 0);
    std::lock_guard lock(g_link.mutex);
    g_link.data = data;
    g_link.size = size;
}

void quon_hal_led_link_dma_start(void) {
    std::lock_guard lock(g_link.mutex);
    quon_check(g_link.data != nullptr && g_link.worker.joinable());
    (g_in_compare.load() ? g_starts_at_compare : g_starts_elsewhere).fetch_add(1);
    if(g_link.busy) g_starts_while_busy.fetch_add(1);
    g_link.busy = true;
    g_link.start = true;
    g_link.wake.notify_all();
}

void quon_hal_led_link_set_tx_complete_callback(QuonHalLedLinkCallback callback, void* context) {
    set(g_link_done, callback, context);
}

void quon_hal_led_scan_init(const uint8_t* table, size_t size) {
    quon_check(table != nullptr && size > 0);
    std::lock_guard lock(g_scan.mutex);
    g_scan.table = table;
    g_scan.size = size;
    g_scan.running = false;
    if(!g_scan.ticker.joinable()) {
        g_scan.stop = false;
        g_scan.ticker = std::thread(scan_ticker);
    }
    hal::the_board().leds.set_scan_table(table, size);
}

void quon_hal_led_scan_deinit(void) {
    {
        std::lock_guard lock(g_scan.mutex);
        g_scan.stop = true;
        g_scan.running = false;
    }
    g_scan.wake.notify_all();
    if(g_scan.ticker.joinable()) g_scan.ticker.join();
    g_compare_enabled.store(false);
    std::lock_guard lock(g_scan.mutex);
    g_scan.table = nullptr;
    // the scan pins go back to inputs: the row driver sees no enabled table
    static const uint8_t kBlank[1] = {0x20};
    if(board::current() != nullptr) board::current()->leds.set_scan_table(kBlank, 1);
}

void quon_hal_led_scan_start(void) {
    std::lock_guard lock(g_scan.mutex);
    quon_check(g_scan.table != nullptr);
    g_scan.running = true;
}

void quon_hal_led_scan_set_cycle_callback(QuonHalLedLinkCallback callback, void* context) {
    set(g_scan_cycle, callback, context);
}

void quon_hal_led_scan_set_compare_callback(QuonHalLedLinkCallback callback, void* context) {
    set(g_scan_compare, callback, context);
}

void quon_hal_led_scan_compare_enable(bool enable) {
    g_compare_enabled.store(enable);
}

void quon_hal_host_led_link_starts(uint32_t* at_compare, uint32_t* elsewhere, uint32_t* while_busy) {
    *at_compare = g_starts_at_compare.load();
    *elsewhere = g_starts_elsewhere.load();
    *while_busy = g_starts_while_busy.load();
}

} // extern "C"
