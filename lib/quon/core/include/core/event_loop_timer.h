/*
 * Timers are bound to one event loop at allocation and fire their callback on that loop's thread.
 * A once timer fires a single time, and a periodic timer repeats at its interval. Start sets the
 * interval, and stop halts the timer.
 */
#pragma once

// Timers owned by an event loop; their callbacks run on the loop's thread.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuonEventLoop QuonEventLoop;
typedef struct QuonEventLoopTimer QuonEventLoopTimer;

typedef void (*QuonEventLoopTimerCallback)(void* context);

// Once fires a single time per start, and Periodic keeps firing at each interval.
typedef enum {
    QuonEventLoopTimerTypeOnce = 0,
    QuonEventLoopTimerTypePeriodic = 1,
} QuonEventLoopTimerType;

QuonEventLoopTimer* quon_event_loop_timer_alloc(QuonEventLoop* loop, QuonEventLoopTimerCallback callback,
                                                QuonEventLoopTimerType type, void* context);
void quon_event_loop_timer_free(QuonEventLoopTimer* timer);
void quon_event_loop_timer_start(QuonEventLoopTimer* timer, uint32_t interval);
void quon_event_loop_timer_restart(QuonEventLoopTimer* timer);
void quon_event_loop_timer_stop(QuonEventLoopTimer* timer);
uint32_t quon_event_loop_timer_get_interval(const QuonEventLoopTimer* timer);
uint32_t quon_event_loop_timer_get_remaining_time(const QuonEventLoopTimer* timer);
bool quon_event_loop_timer_is_running(const QuonEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
