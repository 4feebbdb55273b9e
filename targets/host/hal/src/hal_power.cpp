// Resets, the stay-awake counter and the co-processor's reset and boot-select lines.

#include <quon_hal_cortex.h>
#include <quon_hal_gpio.h>
#include <quon_hal_power.h>

#include "hal_internal.h"

#include <core/kernel.h>

#include <atomic>

namespace {
// Nesting count of stay-awake requests; sleep is available only at zero.
std::atomic<uint16_t> g_insomnia{0};
} // namespace

extern "C" {

void quon_hal_power_reset(void) {
    quon_hal_cortex_system_reset();
}

void quon_hal_power_insomnia_enter(void) {
    QUON_CRITICAL_ENTER();
    // Entries nest up to 255 deep; one more stops at the check.
    quon_check(g_insomnia.load() < UINT8_MAX);
    g_insomnia++;
    QUON_CRITICAL_EXIT();
}

void quon_hal_power_insomnia_exit(void) {
    QUON_CRITICAL_ENTER();
    // An exit without a matching entry stops at the check.
    quon_check(g_insomnia.load() > 0);
    g_insomnia--;
    QUON_CRITICAL_EXIT();
}

uint16_t quon_hal_power_insomnia_level(void) {
    return g_insomnia.load();
}

bool quon_hal_power_sleep_available(void) {
    return g_insomnia.load() == 0;
}

void quon_hal_power_reset_917(bool to_dfu) {
    quon_hal_gpio_init_simple(&gpio_917_reset, QuonHalGpioModeOutputOpenDrain);
    // Boot select is written high before its pin becomes an output, so it starts high.
    quon_hal_gpio_write(&gpio_917_boot_select, true);
    quon_hal_gpio_init_simple(&gpio_917_boot_select, QuonHalGpioModeOutputOpenDrain);
    // For DFU, boot select is held low across the 20 ms reset pulse and for 150 ms after its
    // release, then let high again.
    if(to_dfu) quon_hal_gpio_write(&gpio_917_boot_select, false);
    quon_hal_gpio_write(&gpio_917_reset, false);
    quon_delay_ms(20);
    quon_hal_gpio_write(&gpio_917_reset, true);
    if(to_dfu) {
        quon_delay_ms(150);
        quon_hal_gpio_write(&gpio_917_boot_select, true);
    }
    // Both lines end as inputs, no longer driven.
    quon_hal_gpio_init_simple(&gpio_917_reset, QuonHalGpioModeInput);
    quon_hal_gpio_init_simple(&gpio_917_boot_select, QuonHalGpioModeInput);
}

} // extern "C"
