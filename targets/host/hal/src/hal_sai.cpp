// Audio output: the SAI model plays the caller's buffer round and round; its half-transfer
// and transfer-complete flags reach the caller from the DMA interrupt. Start powers the
// NS4168 amplifier with the 65 Hz high-pass pulse train on its control line first.

#include <quon_hal_cortex.h>
#include <quon_hal_gpio.h>
#include <quon_hal_interrupt.h>
#include <quon_hal_sai.h>

#include "hal_internal.h"

#include <core/kernel.h>

#include <atomic>

namespace {

constexpr QuonHalInterruptId kDmaInterrupt = QuonHalInterruptIdSai1;
constexpr unsigned kHighPass65HzPulses = 4;

std::atomic<QuonHalSaiCallback> g_callback{nullptr};
std::atomic<void*> g_context{nullptr};
std::atomic<uint32_t> g_flags{0}; // bit 0 half transfer, bit 1 transfer complete

void dma_isr(void*) {
    uint32_t flags = g_flags.exchange(0);
    QuonHalSaiCallback callback = g_callback.load();
    if(callback == nullptr) return;
    if(flags & 1) callback(QuonHalSaiEventHalfTransfer, g_context.load());
    if(flags & 2) callback(QuonHalSaiEventTransferComplete, g_context.load());
}

void amplifier_on(unsigned pulses) {
    quon_hal_gpio_init_simple(&gpio_amp_enable, QuonHalGpioModeOutputPushPull);
    quon_hal_gpio_write(&gpio_amp_enable, false);
    quon_hal_cortex_delay_us(120);
    quon_hal_gpio_write(&gpio_amp_enable, true);
    for(unsigned given = 1; given < pulses; given++) {
        quon_hal_cortex_delay_us(5);
        quon_hal_gpio_write(&gpio_amp_enable, false);
        quon_hal_cortex_delay_us(5);
        quon_hal_gpio_write(&gpio_amp_enable, true);
    }
    quon_delay_ms(10);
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
    amplifier_on(kHighPass65HzPulses);
    g_flags.store(0);
    hal::the_board().sai.start();
}

void quon_hal_sai_stop(void) {
    hal::the_board().sai.stop();
    g_flags.store(0);
    quon_hal_gpio_write(&gpio_amp_enable, false);
}

} // extern "C"
