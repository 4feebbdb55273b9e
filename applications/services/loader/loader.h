#pragma once

// The loader: runs at most one application thread at a time, chosen by name or application id
// from the application tables, and announces start and stop on its pubsub.

#include <stdbool.h>

#include <containers/pipe.h>
#include <core/pubsub.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOADER "loader"

typedef struct Loader Loader;

typedef enum {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,
    LoaderStatusErrorAppNotRunning = 2,
    LoaderStatusErrorUnknownApp = 3,
    LoaderStatusErrorInternal = 4,
} LoaderStatus;

typedef enum {
    LoaderEventTypeApplicationBeforeLoad = 0,
    /// Defined for subscribers; the loader does not publish it.
    LoaderEventTypeApplicationLoadFailed = 1,
    LoaderEventTypeApplicationStopped = 2,
} LoaderEventType;

typedef struct {
    LoaderEventType type;
} LoaderEvent;

/// Starts the application whose name or application id is `name`. `args` (may be null) becomes
/// the thread's context when non-empty. `error_message` (may be null) gets the outcome text.
/// Not from the loader's own thread.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, QuonString* error_message);
/// Asks the running application to exit (signal 0).
LoaderStatus loader_stop(Loader* loader);
bool loader_is_locked(Loader* loader);
/// Fills `name` with the running application's thread name; false when none runs.
bool loader_get_application_name(Loader* loader, QuonString* name);
QuonPubSub* loader_get_pubsub(Loader* loader);

/// Service entry (service table row 15).
int32_t loader_srv(void* context);

/// Shell command "loader".
void loader_cli_command(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
