// Request handlers of the loader. Everything here runs on the loader thread, which alone
// touches the loader's state.

#include "loader_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <firmware_applications/firmware_applications.h>
#include <quon_hal_memory.h>
#include <quon_hal_power.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#define TAG "Loader"

namespace {

// "Locked" covers both a running application and the lock marker, so a start is refused in either
// case.
bool is_locked(Loader* loader) {
    return loader->app.thread != nullptr;
}

// The marker is excluded so that thread calls such as get_id, join and signal are only ever given
// a real thread.
bool app_is_running(Loader* loader) {
    return loader->app.thread != nullptr && loader->app.thread != LOADER_LOCK_MARKER;
}

// An empty string stands in when nothing runs, or the thread has no name, so error texts and
// answers always get a valid string.
const char* running_name(Loader* loader) {
    if(!app_is_running(loader)) return "";
    const char* name = quon_thread_get_name(quon_thread_get_id(loader->app.thread));
    return name ? name : "";
}

/// Logs the error and, when the caller wants it, fills the error text.
LoaderStatus report_error(LoaderStatus status, QuonString* error_message, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The status is returned unchanged so that callers can write "return report_error(...)" in one
// statement. The error text is formatted only when the caller passed a string to receive it.
LoaderStatus report_error(LoaderStatus status, QuonString* error_message, const char* format, ...) {
    if(error_message) {
        va_list args;
        va_start(args, format);
        quon_string_vprintf(error_message, format, args);
        va_end(args);
        QUON_LOG_E(TAG, "Status [%d]: %s", status, quon_string_get_cstr(error_message));
    } else {
        QUON_LOG_E(TAG, "Status [%d]", status);
    }
    return status;
}

// The tables are searched in order (settings, system, debug, then the main applications), and a
// row matches on its name or its application id. The first match wins, so an entry in an earlier
// table hides one with the same name later. Rows with a null name or id skip that comparison.
const KorvaneInternalApplication* find_application(const char* name) {
    struct Table {
        const KorvaneInternalApplication* rows;
        size_t count;
    };
    const Table tables[] = {
        {KORVANE_SETTINGS_APPS, KORVANE_SETTINGS_APPS_COUNT},
        {KORVANE_SYSTEM_APPS, KORVANE_SYSTEM_APPS_COUNT},
        {KORVANE_DEBUG_APPS, KORVANE_DEBUG_APPS_COUNT},
        {KORVANE_APPS, KORVANE_APPS_COUNT},
    };
    for(const Table& table : tables) {
        for(size_t i = 0; i < table.count; i++) {
            const KorvaneInternalApplication* row = &table.rows[i];
            if((row->name && strcmp(name, row->name) == 0) || (row->appid && strcmp(name, row->appid) == 0)) {
                return row;
            }
        }
    }
    return nullptr;
}

void publish(Loader* loader, LoaderEventType type) {
    LoaderEvent event = {type};
    quon_pubsub_publish(loader->pubsub, &event);
}

// Only the Stopped state matters. The message carries no api lock and no result pointer, because
// no caller waits for the loader's handling of it.
void on_application_state(QuonThread* thread, QuonThreadState state, void* context) {
    (void)thread;
    // Runs in the reaper thread: hand the reclamation to the loader thread.
    if(state != QuonThreadStateStopped) return;
    Loader* loader = static_cast<Loader*>(context);
    LoaderMessage message{};
    message.type = LoaderMessageTypeAppClosed;
    quon_check(quon_message_queue_put(loader->queue, &message, QuonWaitForever) == QuonStatusOk);
}

// The thread is joined before its return code is read or it is freed. args is freed only after the
// join because the application received it as its context. The insomnia entered at start is exited
// here. app.thread is cleared before Stopped is published, so a start requested after the event
// finds the loader free.
void on_app_closed(Loader* loader) {
    quon_assert(app_is_running(loader));
    QuonThread* thread = loader->app.thread;
    quon_thread_join(thread);
    QUON_LOG_I(TAG, "App returned: %li", static_cast<long>(quon_thread_get_return_code(thread)));
    free(loader->app.args);
    loader->app.args = nullptr;
    if(loader->app.insomniac) {
        quon_hal_power_insomnia_exit();
        loader->app.insomniac = false;
    }
    quon_thread_free(thread);
    loader->app.thread = nullptr;
    QUON_LOG_I(TAG, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    publish(loader, LoaderEventTypeApplicationStopped);
}

LoaderStatus on_stop(Loader* loader) {
    if(!app_is_running(loader)) return LoaderStatusErrorAppNotRunning;
    // LoaderStatusOk means only that the signal was delivered; the application stops on its own,
    // which arrives later as an AppClosed message.
    return quon_thread_signal(loader->app.thread, QUON_THREAD_SIGNAL_EXIT, nullptr) ? LoaderStatusOk
                                                                                    : LoaderStatusErrorInternal;
}

} // namespace

// The order is: refuse when locked, look up the row, publish BeforeLoad, copy args, set up the
// thread and power, record the thread, then start it. A failed lookup returns before BeforeLoad is
// published.
LoaderStatus loader_do_start_by_name(Loader* loader, const char* name, const char* args, QuonString* error_message) {
    quon_check(name);
    if(is_locked(loader)) {
        // While only the marker is stored, running_name gives an empty string, so the text shows
        // empty quotes.
        return report_error(LoaderStatusErrorAppStarted, error_message,
                            "Loader is locked, please close the \"%s\" first", running_name(loader));
    }

    const KorvaneInternalApplication* row = find_application(name);
    if(!row) {
        return report_error(LoaderStatusErrorUnknownApp, error_message, "Application \"%s\" not found", name);
    }

    QUON_LOG_I(TAG, "Starting %s", row->name);
    publish(loader, LoaderEventTypeApplicationBeforeLoad);

    quon_assert(loader->app.args == nullptr);
    // The copy outlives the caller's string and stays owned by the loader until on_app_closed
    // frees it. An empty or null args leaves the thread's context null.
    if(args && strlen(args) > 0) loader->app.args = strdup(args);

    QuonThread* thread =
        quon_thread_alloc_ex(row->name, static_cast<uint32_t>(row->stack_size), row->app, loader->app.args);
    quon_thread_set_appid(thread, row->appid);
    // Heap tracing of the new thread follows the global heap tracking mode.
    if(quon_hal_memory_get_heap_track_mode() != QuonHalMemoryHeapTrackModeNone) {
        quon_thread_enable_heap_trace(thread);
    } else {
        quon_thread_disable_heap_trace(thread);
    }

    // Applications without the insomnia-safe flag enter insomnia for as long as they run.
    // insomniac records whether on_app_closed must exit it.
    if(!(row->flags & KorvaneInternalApplicationFlagInsomniaSafe)) {
        quon_hal_power_insomnia_enter();
        loader->app.insomniac = true;
    } else {
        loader->app.insomniac = false;
    }

    // The thread is stored before it starts, so even an application that exits at once finds
    // app_is_running true when its AppClosed message is handled.
    loader->app.thread = thread;
    // The callback and its context are set before start, so the Stopped transition cannot be
    // missed.
    quon_thread_set_state_callback(thread, on_application_state);
    quon_thread_set_state_context(thread, loader);
    quon_thread_start(thread);

    if(error_message) quon_string_set_str(error_message, "App started");
    return LoaderStatusOk;
}

void loader_handle_message(Loader* loader, LoaderMessage* message) {
    // Out-of-range types, including LoaderMessageTypeMax itself, fail here before the switch.
    quon_check(message->type < LoaderMessageTypeMax);
    switch(message->type) {
    case LoaderMessageTypeStart:
        message->status_value->value =
            loader_do_start_by_name(loader, message->start.name, message->start.args, message->start.error_message);
        break;
    case LoaderMessageTypeStop: message->status_value->value = on_stop(loader); break;
    case LoaderMessageTypeAppClosed: on_app_closed(loader); break;
    case LoaderMessageTypeLock:
        // Lock succeeds only when nothing runs and no lock is held. The answer is true on success,
        // and the marker then blocks starts until Unlock.
        message->bool_value->value = !is_locked(loader);
        if(message->bool_value->value) loader->app.thread = LOADER_LOCK_MARKER;
        break;
    case LoaderMessageTypeUnlock:
        // Unlock is valid only while the marker is stored; unlocking with a real application
        // running fails the check.
        quon_check(loader->app.thread == LOADER_LOCK_MARKER);
        loader->app.thread = nullptr;
        break;
    case LoaderMessageTypeIsLocked: message->bool_value->value = is_locked(loader); break;
    case LoaderMessageTypeGetApplicationName:
        // The name is written only when a real application runs; otherwise the caller's string is
        // left as it was.
        message->bool_value->value = app_is_running(loader);
        if(message->bool_value->value) quon_string_set_str(message->application_name, running_name(loader));
        break;
    // This case is never reached after the check; it only keeps the switch covering every enum
    // value.
    case LoaderMessageTypeMax: break;
    }
}
