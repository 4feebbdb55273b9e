#pragma once

// Loader internals: the object, its messages and the handlers run on the loader thread.

#include "loader.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/thread.h>

/// Stored in `app.thread` while the loader is locked without an application.
#define LOADER_LOCK_MARKER ((QuonThread*)(uintptr_t)0xDEADBEEF)

typedef struct {
    char* args;
    QuonThread* thread;
    bool insomniac;
} LoaderAppData;

struct Loader {
    QuonEventLoop* event_loop;
    QuonMessageQueue* queue;
    QuonPubSub* pubsub;
    LoaderAppData app;
    /// The loader thread: a request from it would wait for itself for ever.
    QuonThreadId thread_id;
};

typedef enum {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeMax = 7,
} LoaderMessageType;

typedef struct {
    const char* name;
    const char* args;
    QuonString* error_message;
} LoaderMessageStartByName;

typedef struct {
    LoaderStatus value;
} LoaderMessageLoaderStatusResult;

typedef struct {
    bool value;
} LoaderMessageBoolResult;

typedef struct {
    QuonApiLock api_lock;
    LoaderMessageType type;
    union {
        LoaderMessageStartByName start;
        QuonString* application_name;
    };
    union {
        LoaderMessageLoaderStatusResult* status_value;
        LoaderMessageBoolResult* bool_value;
    };
} LoaderMessage;

/// Serves one message on the loader thread.
void loader_handle_message(Loader* loader, LoaderMessage* message);
/// Start handler, also used for the autorun application.
LoaderStatus loader_do_start_by_name(Loader* loader, const char* name, const char* args, QuonString* error_message);
