#pragma once

// NS4168 class-D amplifier. Its one control line switches it on and picks the high-pass corner
// by a train of short low pulses after a long low phase; held low it is off.

#include <quon_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Number of low pulses for each high-pass corner.
typedef enum {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

#define NS4168_START_LOW_US 120
#define NS4168_PULSE_US 5
#define NS4168_SETTLE_MS 10

/// Configures `pin` as a push-pull output, gives the pulse train for `hpf` and waits until the
/// amplifier has settled. Not from interrupts (it sleeps for the settling time).
void ns4168_power_on(const QuonHalGpioPin* pin, Ns4168Hpf hpf);
/// Drives the line low: amplifier off.
void ns4168_power_off(const QuonHalGpioPin* pin);

#ifdef __cplusplus
}
#endif
