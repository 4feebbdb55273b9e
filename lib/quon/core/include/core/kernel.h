#pragma once

// Kernel state, time and critical sections.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

/// True inside an interrupt handler, or in a critical section once the scheduler runs.
bool quon_kernel_is_irq_or_masked(void);
/// True once the scheduler has been started.
bool quon_kernel_is_running(void);

/// Suspends task switching (recursive). Returns the lock state before the call (1 locked, 0 not).
int32_t quon_kernel_lock(void);
/// Resumes task switching. Returns the lock state before the call.
int32_t quon_kernel_unlock(void);

/// Starts the scheduler's own tasks (the idle task "(-_-)" and the timer service "TimersSrv")
/// and marks the scheduler as running. Returns; the caller then runs its first thread.
void quon_kernel_start(void);

uint32_t quon_kernel_get_tick_frequency(void);
/// Milliseconds since start-up (callable from interrupts).
uint32_t quon_get_tick(void);
uint32_t quon_ms_to_ticks(uint32_t milliseconds);

/// Sleeps `ticks` ticks; 0 yields. Not from interrupts nor from the idle task.
void quon_delay_tick(uint32_t ticks);
/// Sleeps at least `milliseconds` full milliseconds (spins from interrupts, in critical
/// sections and before the scheduler runs).
void quon_delay_ms(uint32_t milliseconds);
/// Always spins.
void quon_delay_us(uint32_t microseconds);

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} QuonCriticalInfo;

QuonCriticalInfo __quon_critical_enter(void);
void __quon_critical_exit(QuonCriticalInfo info);

#define QUON_CRITICAL_ENTER() QuonCriticalInfo __quon_critical_info = __quon_critical_enter()
#define QUON_CRITICAL_EXIT() __quon_critical_exit(__quon_critical_info)

#ifdef __cplusplus
}
#endif
