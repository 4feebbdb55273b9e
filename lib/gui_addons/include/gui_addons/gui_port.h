#pragma once

// The toolkit bound to the core runtime: the global lock (a normal mutex, waited on without
// limit), the millisecond tick and delay, the toolkit's log under the tag "Gui", and the
// operating-system port (threads with the priority mapping, mutexes, synchronisation objects).

#include <core/log.h>
#include <core/thread.h>
#include <gui_toolkit/gui_toolkit.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_LOG_TAG "Gui"

/// Fills `hooks` for ui_init. The global lock is created here, once per program.
void gui_port_hooks_init(ui_hooks_t* hooks);

/// Toolkit thread priorities lowest..highest → Lowest, Low, Normal, High, Highest; anything
/// else is a programming error.
QuonThreadPriority gui_port_thread_priority(ui_thread_prio_t priority);
/// Toolkit log levels: info → Info, warning → Warn, error → Error, anything else → Debug.
QuonLogLevel gui_port_log_level(ui_log_level_t level);

#ifdef __cplusplus
}
#endif
