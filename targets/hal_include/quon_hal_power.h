#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

[[noreturn]] void quon_hal_power_reset(void);
/// Forbid low-power sleep while the counter is non-zero (above 255 or below 0 is a check failure).
void quon_hal_power_insomnia_enter(void);
void quon_hal_power_insomnia_exit(void);
uint16_t quon_hal_power_insomnia_level(void);
bool quon_hal_power_sleep_available(void);
/// Co-processor reset pulse (20 ms low); with `to_dfu` the boot-select line is held during
/// the pulse and 150 ms after it.
void quon_hal_power_reset_917(bool to_dfu);

#ifdef __cplusplus
}
#endif
