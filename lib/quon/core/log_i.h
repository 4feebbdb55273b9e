#pragma once

// Internal: the log's part in the crash path.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Called by the crash path before it prints: from now on every other thread that starts a log
/// line or raw write stops there for good (the system is halted), and the caller waits up to
/// `timeout_ms` for a line another thread has begun to end, so the report is not dropped.
void quon_log_crash_begin(uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
