#pragma once

// Internal: the timer service task "TimersSrv" that runs software timer callbacks and the work
// deferred from interrupt handlers.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Creates the "TimersSrv" task. Called once when the scheduler starts.
void quon_timer_service_start(void);

#ifdef __cplusplus
}
#endif
