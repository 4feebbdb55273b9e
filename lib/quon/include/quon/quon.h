#pragma once

// Start-up of the core runtime: initialisation before the scheduler, starting the scheduler,
// and the finished-thread reaper the Init thread runs for the rest of the run.

#ifdef __cplusplus
extern "C" {
#endif

/// Initialises threads (finished-thread queue), logging (level Info, no outputs), the record
/// registry and the fault report. Outside interrupt context and before the scheduler starts.
void quon_init(void);

/// Starts the scheduler; returns only if it fails to start.
void quon_run(void);

/// Runs the finished-thread reaper on the calling thread. Never returns.
[[noreturn]] void quon_background(void);

#ifdef __cplusplus
}
#endif
