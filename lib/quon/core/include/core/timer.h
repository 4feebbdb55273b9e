#pragma once

// Software timers; callbacks run on the timer service thread "TimersSrv".

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QuonTimerCallback)(void* context);

typedef enum {
    QuonTimerTypeOnce = 0,
    QuonTimerTypePeriodic = 1,
} QuonTimerType;

typedef struct QuonTimer QuonTimer;

QuonTimer* quon_timer_alloc(QuonTimerCallback callback, QuonTimerType type, void* context);
void quon_timer_free(QuonTimer* timer);
QuonStatus quon_timer_start(QuonTimer* timer, uint32_t ticks);
QuonStatus quon_timer_restart(QuonTimer* timer, uint32_t ticks);
QuonStatus quon_timer_stop(QuonTimer* timer);
bool quon_timer_is_running(QuonTimer* timer);
/// Waits until the timer service has processed every command queued so far.
void quon_timer_flush(void);

typedef void (*QuonTimerPendigCallback)(void* context, uint32_t arg);
/// Runs `callback` on the timer service thread. From threads or interrupts; false when the
/// service's queue is full (interrupts never wait).
bool quon_timer_pending_callback(QuonTimerPendigCallback callback, void* context, uint32_t arg);

#ifdef __cplusplus
}
#endif
