// Run later on a one-shot event-loop timer. Freeing an event-loop timer only records a request
// that the loop applies after the running callback, so run_later_cancel may free everything even
// from inside the callback's own effects; the expiry handler touches nothing of the object once
// the user's callback has started.

#include "run_later.h"

#include <core/check.h>

struct RunLater {
    QuonEventLoopTimer* timer;
    RunLaterCallback callback;
    void* callback_context;
};

namespace {

void run_later_expired(void* context) {
    const RunLater* run_later = static_cast<const RunLater*>(context);
    const RunLaterCallback callback = run_later->callback;
    void* const callback_context = run_later->callback_context;
    callback(callback_context); // may cancel (free) the object
}

} // namespace

RunLater* run_later(QuonEventLoop* event_loop, RunLaterCallback callback, void* context, uint32_t delay_ms) {
    quon_check(event_loop);
    quon_check(callback);
    RunLater* run_later = new RunLater{nullptr, callback, context};
    run_later->timer =
        quon_event_loop_timer_alloc(event_loop, run_later_expired, QuonEventLoopTimerTypeOnce, run_later);
    quon_event_loop_timer_start(run_later->timer, delay_ms);
    return run_later;
}

void run_later_cancel(RunLater* run_later) {
    quon_check(run_later);
    quon_event_loop_timer_free(run_later->timer);
    delete run_later;
}
