// Interrupt controller: a table of handlers with priorities and pending bits. Raising an
// interrupt sets its pending bit and queues one run of its handler on the core runtime's
// interrupt dispatcher, which marks interrupt context; a second raise before the handler ran
// is absorbed by the pending bit, as on the device.

#include <quon_hal_interrupt.h>

#include "hal_internal.h"

#include <core/port/quon_port.h>

#include <atomic>

namespace {

struct Entry {
    std::atomic<QuonHalInterruptIsr> isr{nullptr};
    std::atomic<void*> context{nullptr};
    std::atomic<int32_t> priority{0};
    std::atomic<bool> pending{false};
};

Entry g_entries[QuonHalInterruptIdMax];

const char* const kNames[QuonHalInterruptIdMax] = {
    "GPDMA1_CH0",  "GPDMA1_CH1",  "GPDMA1_CH2", "GPDMA1_CH3",  "GPDMA1_CH4",  "GPDMA1_CH5",  "GPDMA1_CH6",
    "GPDMA1_CH7",  "GPDMA1_CH8",  "GPDMA1_CH9", "GPDMA1_CH10", "GPDMA1_CH11", "GPDMA1_CH12", "GPDMA1_CH13",
    "GPDMA1_CH14", "GPDMA1_CH15", "USART1",     "USART2",      "USART3",      "UART4",       "UART5",
    "USART6",      "SAI1",        "SPI1",       "SPI2",        "I2C1",        "EXTI0",       "EXTI1",
    "EXTI2",       "EXTI3",       "EXTI4",      "EXTI5",       "EXTI6",       "EXTI7",       "EXTI8",
    "EXTI9",       "EXTI10",      "EXTI11",     "EXTI12",      "EXTI13",      "EXTI14",      "EXTI15",
    "TIM1",        "USB",         "UCPD1",      "SDMMC1"};

void trampoline(void* context) {
    Entry& entry = *static_cast<Entry*>(context);
    entry.pending.store(false);
    QuonHalInterruptIsr isr = entry.isr.load();
    if(isr != nullptr) isr(entry.context.load());
}

} // namespace

namespace hal {
void interrupt_reset_all() {
    for(auto& entry : g_entries) {
        entry.isr.store(nullptr);
        entry.context.store(nullptr);
        entry.pending.store(false);
    }
}
} // namespace hal

extern "C" {

void quon_hal_interrupt_init(void) {}

void quon_hal_interrupt_set_isr_ex(QuonHalInterruptId id, QuonHalInterruptPriority priority, QuonHalInterruptIsr isr,
                                   void* context) {
    quon_check(id >= 0 && id < QuonHalInterruptIdMax);
    quon_check((priority >= QuonHalInterruptPriorityLowest && priority <= QuonHalInterruptPriorityHighest) ||
               priority == QuonHalInterruptPriorityTop);
    Entry& entry = g_entries[id];
    entry.isr.store(nullptr);
    entry.context.store(context);
    entry.priority.store(priority);
    entry.isr.store(isr);
}

void quon_hal_interrupt_set_isr(QuonHalInterruptId id, QuonHalInterruptIsr isr, void* context) {
    quon_hal_interrupt_set_isr_ex(id, QuonHalInterruptPriorityNormal, isr, context);
}

bool quon_hal_interrupt_raise(QuonHalInterruptId id) {
    quon_check(id >= 0 && id < QuonHalInterruptIdMax);
    Entry& entry = g_entries[id];
    if(entry.isr.load() == nullptr) return false;
    if(entry.pending.exchange(true)) return true;
    if(!quon_port_isr_post(entry.priority.load(), trampoline, &entry)) {
        // The dispatcher's queue is full: run it from here so no interrupt is lost.
        quon_port_isr_run_named(trampoline, &entry, kNames[id], static_cast<uint32_t>(id) + 16);
    }
    return true;
}

uint32_t quon_hal_interrupt_get_time_in_isr_total(void) {
    return quon_port_isr_get_time_total();
}

const char* quon_hal_interrupt_get_name(QuonHalInterruptId id) {
    return id >= 0 && id < QuonHalInterruptIdMax ? kNames[id] : nullptr;
}

} // extern "C"
