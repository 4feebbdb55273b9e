#pragma once

// Run later: a one-shot call on an event loop's thread after a delay. The object stays until
// run_later_cancel, which frees it whether or not the call has run, and may be called from
// within the call's own effects (a scene change the call causes cancels it in the scene's exit).

#include <core/event_loop.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*RunLaterCallback)(void* context);

typedef struct RunLater RunLater;

/// Starts a one-shot timer on `event_loop`; after `delay_ms` the callback runs once in the
/// loop's thread. Call from the loop's thread.
RunLater* run_later(QuonEventLoop* event_loop, RunLaterCallback callback, void* context, uint32_t delay_ms);

/// Stops the timer and frees the object (also inside the callback it called).
void run_later_cancel(RunLater* run_later);

#ifdef __cplusplus
}
#endif
