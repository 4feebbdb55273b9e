#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Cycle-counter deadline: `start` cycle value, `value` timeout in cycles.
typedef struct {
    uint32_t start;
    uint32_t value;
} QuonHalCortexTimer;

typedef enum {
    QuonHalCortexJumpDFU = 0,
    QuonHalCortexJumpSRAM = 1,
    QuonHalCortexJumpFlash = 2,
} QuonHalCortexJump;

/// Cycles per microsecond of the core clock.
uint32_t quon_hal_cortex_instructions_per_microsecond(void);
/// Spins `us` microseconds on the cycle counter (a count beyond 32 bits of cycles is a check failure).
void quon_hal_cortex_delay_us(uint32_t us);
QuonHalCortexTimer quon_hal_cortex_timer_get(uint32_t timeout_us);
/// Expired once the cycles elapsed since `start` reach `value` (wrap-safe).
bool quon_hal_cortex_timer_is_expired(QuonHalCortexTimer timer);
void quon_hal_cortex_timer_wait(QuonHalCortexTimer timer);
uint32_t quon_hal_cortex_get_cycles(void);
/// Resets the system: on the host the program runs again with the same arguments.
[[noreturn]] void quon_hal_cortex_system_reset(void);
/// Starts another image. On the host DFU and flash jumps end the program with a report; the
/// SRAM jump is not supported yet (fatal).
[[noreturn]] void quon_hal_cortex_jump(QuonHalCortexJump type);

#ifdef __cplusplus
}
#endif
