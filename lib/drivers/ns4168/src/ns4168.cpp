#include <ns4168/ns4168.h>

#include <quon_hal_cortex.h>

#include <core/check.h>
#include <core/kernel.h>

extern "C" {

void ns4168_power_on(const QuonHalGpioPin* pin, Ns4168Hpf hpf) {
    quon_check(pin != nullptr && hpf >= Ns4168Hpf_28Hz && hpf <= Ns4168Hpf_20Hz && hpf != 2);
    quon_hal_gpio_init_simple(pin, QuonHalGpioModeOutputPushPull);
    // the long low phase starts a new train; its rising edge counts as the first pulse
    quon_hal_gpio_write(pin, false);
    quon_hal_cortex_delay_us(NS4168_START_LOW_US);
    quon_hal_gpio_write(pin, true);
    for(unsigned given = 1; given < static_cast<unsigned>(hpf); given++) {
        quon_hal_cortex_delay_us(NS4168_PULSE_US);
        quon_hal_gpio_write(pin, false);
        quon_hal_cortex_delay_us(NS4168_PULSE_US);
        quon_hal_gpio_write(pin, true);
    }
    quon_delay_ms(NS4168_SETTLE_MS);
}

void ns4168_power_off(const QuonHalGpioPin* pin) {
    quon_check(pin != nullptr);
    quon_hal_gpio_write(pin, false);
}

} // extern "C"
