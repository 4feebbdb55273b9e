// Audio output: the SAI model plays the caller's buffer round and round; its half-transfer
// and transfer-complete flags reach the caller from the DMA interrupt. Only samples move here:
// the amplifier on the output is switched by its own driver.

#include <quon_hal_interrupt.h>
#include <quon_hal_sai.h>

#include "hal_internal.h"

#include <core/kernel.h>

#include <atomic>
#include <thread>

namespace {

constexpr QuonHalInterruptId kDmaInterrupt = QuonHalInterruptIdSai1;

std::atomic<QuonHalSaiCallback> g_callback{nullptr};
std::atomic<void*> g_context{nullptr};
std::atomic<uint32_t> g_flags{0}; // bit 0 half transfer, bit 1 transfer complete
std::atomic<int> g_isr_running{0};

void dma_isr(void*) {
    // counted before the flags are taken, so a stop either sees this handler running and waits
    // for it, or has cleared the flags before the handler takes them
    g_isr_running.fetch_add(1);
    uint32_t flags = g_flags.exchange(0);
    QuonHalSaiCallback callback = g_callback.load();
    if(callback != nullptr) {
        if(flags & 1) callback(QuonHalSaiEventHalfTransfer, g_context.load());
        if(flags & 2) callback(QuonHalSaiEventTransferComplete, g_context.load());
    }
    g_isr_running.fetch_sub(1);
}

} // namespace

namespace hal {
void sai_attach() {
    the_board().sai.set_event_handler([](board::SaiModel::Event event) {
        g_flags.fetch_or(event == board::SaiModel::Event::HalfTransfer ? 1u : 2u);
        quon_hal_interrupt_raise(kDmaInterrupt);
    });
    quon_hal_interrupt_set_isr_ex(kDmaInterrupt, QuonHalInterruptPriorityHigh, dma_isr, nullptr);
}
} // namespace hal

extern "C" {

void quon_hal_sai_set_buffer(const int16_t* buffer, size_t depth) {
    quon_check(buffer != nullptr && depth >= 2 && depth % 2 == 0);
    hal::the_board().sai.set_buffer(buffer, depth);
}

void quon_hal_sai_set_callback(QuonHalSaiCallback callback, void* context) {
    g_context.store(context);
    g_callback.store(callback);
}

void quon_hal_sai_start(void) {
    g_flags.store(0);
    hal::the_board().sai.start();
}

void quon_hal_sai_stop(void) {
    hal::the_board().sai.stop();
    g_flags.store(0);
    // wait for a handler that took its flags before they were cleared; an interrupt handler or a
    // caller with interrupts masked has no such handler running beside it
    if(!quon_kernel_is_irq_or_masked()) {
        while(g_isr_running.load() != 0) std::this_thread::yield();
    }
}

} // extern "C"
