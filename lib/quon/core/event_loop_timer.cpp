// Event-loop timers. Start, restart, stop and free only record a request; the loop applies
// queued requests on its next pass, so timers can be touched from inside their own callbacks.

#include <core/check.h>
#include <core/kernel.h>

#include "event_loop_i.h"

namespace {

// Unlinks a timer from the sorted active list and moves head or tail when it was at an end.
void active_remove(QuonEventLoop* loop, QuonEventLoopTimer* timer) {
    if(timer->active_prev)
        timer->active_prev->active_next = timer->active_next;
    else
        loop->timer_head = timer->active_next;
    if(timer->active_next)
        timer->active_next->active_prev = timer->active_prev;
    else
        loop->timer_tail = timer->active_prev;
    timer->active_prev = timer->active_next = nullptr;
}

// Walks from the end and puts the timer after the last one that is not due later, so timers
// due at the same moment keep their start order.
void active_insert(QuonEventLoop* loop, QuonEventLoopTimer* timer, uint32_t now) {
    const uint32_t remaining = quon_event_loop_time_remaining(timer->start_time, timer->interval, now);
    QuonEventLoopTimer* after = loop->timer_tail;
    // Every remaining time uses the same now. Example: with remaining times 3, 5 and 8 in the
    // list, a new timer with 5 goes after the existing 5 and before the 8.
    while(after && quon_event_loop_time_remaining(after->start_time, after->interval, now) > remaining) {
        after = after->active_prev;
    }
    timer->active_prev = after;
    timer->active_next = after ? after->active_next : loop->timer_head;
    if(timer->active_next)
        timer->active_next->active_prev = timer;
    else
        loop->timer_tail = timer;
    if(after)
        after->active_next = timer;
    else
        loop->timer_head = timer;
}

// Unlinks a timer from the request queue and clears its queued mark.
void queue_remove(QuonEventLoop* loop, QuonEventLoopTimer* timer) {
    if(timer->queue_prev)
        timer->queue_prev->queue_next = timer->queue_next;
    else
        loop->queue_head = timer->queue_next;
    if(timer->queue_next)
        timer->queue_next->queue_prev = timer->queue_prev;
    else
        loop->queue_tail = timer->queue_prev;
    timer->queue_prev = timer->queue_next = nullptr;
    timer->queued = false;
}

// Appends at the tail and marks the timer queued, so requests are applied in the order they were
// last made.
void queue_append(QuonEventLoop* loop, QuonEventLoopTimer* timer) {
    timer->queue_prev = loop->queue_tail;
    timer->queue_next = nullptr;
    if(loop->queue_tail)
        loop->queue_tail->queue_next = timer;
    else
        loop->queue_head = timer;
    loop->queue_tail = timer;
    timer->queued = true;
}

// Only records the request; process_timer_queue applies it on the loop's next pass. Once a free is
// pending, the timer may not be touched again.
void timer_request(QuonEventLoopTimer* timer, QuonEventLoopTimerRequest request) {
    quon_check(timer);
    QuonEventLoop* loop = timer->owner;
    quon_event_loop_check_owner(loop);
    quon_check(timer->request != QuonEventLoopTimerRequestFree);
    // Only the newest request of a timer counts; it goes to the end of the queue.
    if(timer->queued) queue_remove(loop, timer);
    timer->request = request;
    queue_append(loop, timer);
    quon_port_task_notify_set(loop->thread_id, QuonEventLoopFlagTimer);
}

} // namespace

// Unsigned arithmetic handles wrap-around. Example: start 100, interval 50: now 130 gives 20, and
// now 160 gives 0.
uint32_t quon_event_loop_time_remaining(uint32_t start, uint32_t interval, uint32_t now) {
    const uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0;
}

uint32_t quon_event_loop_timer_wait_time(QuonEventLoop* loop) {
    // The head of the sorted active list has the least time remaining, so it alone sets the wait.
    if(!loop->timer_head) return QuonWaitForever;
    return quon_event_loop_time_remaining(loop->timer_head->start_time, loop->timer_head->interval, quon_get_tick());
}

// Each applied request first takes the timer off the active list. A start then reinserts it timed
// from now, a stop leaves it off, and a free deletes it.
void quon_event_loop_process_timer_queue(QuonEventLoop* loop) {
    while(loop->queue_head) {
        QuonEventLoopTimer* timer = loop->queue_head;
        queue_remove(loop, timer);
        if(timer->active) {
            active_remove(loop, timer);
            timer->active = false;
        }
        const QuonEventLoopTimerRequest request = timer->request;
        timer->request = QuonEventLoopTimerRequestNone;
        switch(request) {
        case QuonEventLoopTimerRequestStart: {
            const uint32_t now = quon_get_tick();
            timer->active = true;
            // interval takes next_interval only here, so get_interval keeps reporting the old
            // value until the queued start is applied.
            timer->interval = timer->next_interval;
            timer->start_time = now;
            active_insert(loop, timer, now);
            break;
        }
        case QuonEventLoopTimerRequestStop: break;
        case QuonEventLoopTimerRequestFree:
            loop->timer_count--;
            delete timer;
            break;
        // A queued timer always carries a request, so None here crashes.
        default: quon_crash(nullptr);
        }
    }
}

// Looks only at the head timer. A periodic timer is rescheduled before its callback runs, so
// requests made inside the callback are queued and applied after this.
bool quon_event_loop_process_expired_timer(QuonEventLoop* loop) {
    QuonEventLoopTimer* timer = loop->timer_head;
    if(!timer) return false;
    const uint32_t now = quon_get_tick();
    if(quon_event_loop_time_remaining(timer->start_time, timer->interval, now) > 0) return false;
    active_remove(loop, timer);
    if(timer->periodic) {
        // Keep the phase: skip every whole period that has passed, so a stalled timer fires
        // once and then continues on its original grid.
        const uint32_t elapsed = now - timer->start_time;
        // An interval of 0 would divide by zero below, so such a timer restarts from now and is
        // due again on the next pass.
        if(timer->interval == 0) {
            timer->start_time = now;
        } else {
            // Example: start 100, interval 10, now 135: elapsed is 35, start becomes 130 and the
            // next firing is due at 140, with one call instead of three.
            timer->start_time += (elapsed / timer->interval) * timer->interval;
        }
        active_insert(loop, timer, now);
    } else {
        timer->active = false;
    }
    // Runs after the lists are updated, so the callback sees the timer as already rescheduled or
    // inactive.
    timer->callback(timer->context);
    return true;
}

extern "C" {

QuonEventLoopTimer* quon_event_loop_timer_alloc(QuonEventLoop* loop, QuonEventLoopTimerCallback callback,
                                                QuonEventLoopTimerType type, void* context) {
    quon_check(loop);
    quon_event_loop_check_owner(loop);
    quon_check(callback);
    quon_check(type == QuonEventLoopTimerTypeOnce || type == QuonEventLoopTimerTypePeriodic);
    // The timer starts inactive with no request. It counts toward timer_count until its free
    // request is applied.
    auto* timer = new QuonEventLoopTimer{};
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == QuonEventLoopTimerTypePeriodic;
    loop->timer_count++;
    return timer;
}

// Deferred: the memory is released only when the loop processes the queue, and
// quon_event_loop_free requires that to have happened for every timer.
void quon_event_loop_timer_free(QuonEventLoopTimer* timer) {
    timer_request(timer, QuonEventLoopTimerRequestFree);
}

void quon_event_loop_timer_start(QuonEventLoopTimer* timer, uint32_t interval) {
    quon_check(timer);
    quon_event_loop_check_owner(timer->owner);
    quon_check(timer->request != QuonEventLoopTimerRequestFree);
    // The new interval waits in next_interval until the queued start is applied.
    timer->next_interval = interval;
    timer_request(timer, QuonEventLoopTimerRequestStart);
}

void quon_event_loop_timer_restart(QuonEventLoopTimer* timer) {
    quon_check(timer);
    quon_event_loop_check_owner(timer->owner);
    quon_check(timer->request != QuonEventLoopTimerRequestFree);
    // Reuses the interval of the last applied start.
    timer->next_interval = timer->interval;
    timer_request(timer, QuonEventLoopTimerRequestStart);
}

void quon_event_loop_timer_stop(QuonEventLoopTimer* timer) {
    timer_request(timer, QuonEventLoopTimerRequestStop);
}

uint32_t quon_event_loop_timer_get_interval(const QuonEventLoopTimer* timer) {
    quon_check(timer);
    quon_event_loop_check_owner(timer->owner);
    return timer->interval;
}

uint32_t quon_event_loop_timer_get_remaining_time(const QuonEventLoopTimer* timer) {
    quon_check(timer);
    quon_event_loop_check_owner(timer->owner);
    // Reports the applied state only. A start still waiting in the queue is not visible yet, and
    // an inactive timer gives 0.
    if(!timer->active) return 0;
    return quon_event_loop_time_remaining(timer->start_time, timer->interval, quon_get_tick());
}

bool quon_event_loop_timer_is_running(const QuonEventLoopTimer* timer) {
    quon_check(timer);
    quon_event_loop_check_owner(timer->owner);
    // Reports the applied state only; a queued start or stop is not reflected yet.
    return timer->active;
}

} // extern "C"
