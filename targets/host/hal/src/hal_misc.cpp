// Small peripherals: heap region, memory pool, real-time clock, OTP flash, USB interrupt
// routing, bus clocks and DMA channel allocation.

#include <quon_hal_bus.h>
#include <quon_hal_flash.h>
#include <quon_hal_memory.h>
#include <quon_hal_rtc.h>
#include <quon_hal_usb.h>

#include "hal_internal.h"

#include <core/kernel.h>
#include <core/port/quon_port.h>

#include <atomic>

namespace {
// Enable bits for the buses, 32 per word: bus 37 lands in word 1, bit 5.
std::atomic<uint32_t> g_bus_enabled[2];
// One bit per GPDMA channel 0 to 15; a set bit marks the channel as handed out.
std::atomic<uint32_t> g_dma_taken{0};
QuonHalUsbIsr g_usb_isr = nullptr;
void* g_usb_context = nullptr;

// Installed as the USB interrupt handler with no context of its own; it forwards to the handler
// and context last stored by quon_hal_usb_set_irq.
void usb_trampoline(void*) {
    if(g_usb_isr != nullptr) g_usb_isr(g_usb_context);
}
} // namespace

extern "C" {

const QuonHalMemoryRegion* quon_hal_memory_get_region(size_t index) {
    quon_check(index == 0);
    // Filled once, on the first call, from the port's heap region; later calls return the same
    // object.
    static QuonHalMemoryRegion region = [] {
        QuonHalMemoryRegion r{};
        quon_port_heap_region(&r.start, &r.size);
        return r;
    }();
    return &region;
}

// This target has no pool: allocation always yields null, and the free and largest-block queries
// below report zero.
void* quon_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

size_t quon_hal_memory_get_free(void) {
    return 0;
}

size_t quon_hal_memory_max_pool_block(void) {
    return 0;
}

QuonHalMemoryHeapTrackMode quon_hal_memory_get_heap_track_mode(void) {
    return QuonHalMemoryHeapTrackModeNone;
}

uint32_t quon_hal_rtc_get_timestamp(void) {
    return 0;
}

bool quon_hal_flash_program_otp(size_t base, const uint8_t* data, size_t length) {
    return hal::the_board().otp.program(base, data, length);
}

const uint8_t* quon_hal_flash_get_otp(void) {
    return hal::the_board().otp.data();
}

void quon_hal_usb_set_irq(QuonHalUsbIsr isr, void* context) {
    // The handler is detached before the stored pair changes and reattached only for a non-null
    // isr, so passing null leaves the USB interrupt without a handler.
    quon_hal_interrupt_set_isr(QuonHalInterruptIdUsb, nullptr, nullptr);
    g_usb_isr = isr;
    g_usb_context = context;
    if(isr != nullptr) quon_hal_interrupt_set_isr(QuonHalInterruptIdUsb, usb_trampoline, nullptr);
}

void quon_hal_bus_enable(QuonHalBus bus) {
    quon_check(bus >= 0 && bus < QuonHalBusMax);
    // An atomic read-modify-write, so enabling one bus keeps the other bits of the same word.
    g_bus_enabled[bus / 32] |= 1U << (bus % 32);
}

void quon_hal_bus_disable(QuonHalBus bus) {
    quon_check(bus >= 0 && bus < QuonHalBusMax);
    g_bus_enabled[bus / 32] &= ~(1U << (bus % 32));
}

void quon_hal_bus_reset(QuonHalBus bus) {
    quon_check(bus >= 0 && bus < QuonHalBusMax);
}

bool quon_hal_bus_is_enabled(QuonHalBus bus) {
    quon_check(bus >= 0 && bus < QuonHalBusMax);
    return g_bus_enabled[bus / 32] & (1U << (bus % 32));
}

bool quon_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    quon_check(channel != nullptr);
    // The lowest free bit is tried first; a failed compare-exchange reloads taken with the current
    // mask.
    uint32_t taken = g_dma_taken.load();
    for(uint32_t i = 0; i < 16; i++) {
        if(taken & (1U << i)) continue;
        if(g_dma_taken.compare_exchange_strong(taken, taken | (1U << i))) {
            *channel = i;
            return true;
        }
        // i++ wraps UINT32_MAX to 0, so the scan restarts from channel 0 against the reloaded
        // mask.
        i = UINT32_MAX; // lost a race: start over with the fresh mask
    }
    return false;
}

void quon_hal_dma_free_gpdma_channel(uint32_t channel) {
    quon_check(channel < 16);
    // Clears the bit and checks that it was set, so freeing a channel that is not allocated stops
    // at the check.
    quon_check(g_dma_taken.fetch_and(~(1U << channel)) & (1U << channel));
}

QuonHalInterruptId quon_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    quon_check(channel < 16);
    return static_cast<QuonHalInterruptId>(QuonHalInterruptIdGpdma1Channel0 + channel);
}

} // extern "C"
