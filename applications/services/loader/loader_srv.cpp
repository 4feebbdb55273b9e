// The loader service thread: creates the loader, runs the start hooks and the autorun
// application, then serves requests from its queue for ever.

#include "loader_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <firmware_applications/firmware_applications.h>

#include <cstring>
#include <vector>

#define TAG "Loader"

namespace {

constexpr uint32_t kHookStackSize = 2048;

int32_t hook_thread_body(void* context) {
    reinterpret_cast<KorvaneInternalOnStartHook>(context)();
    return 0;
}

void run_start_hooks() {
    QUON_LOG_I(TAG, "Executing system start hooks");
    // The hooks run in parallel (one waits for networking while the other builds the shell).
    std::vector<QuonThread*> threads;
    for(size_t i = 0; i < KORVANE_ON_SYSTEM_START_COUNT; i++) {
        QuonThread* thread = quon_thread_alloc_ex("Hook thread", kHookStackSize, hook_thread_body,
                                                  reinterpret_cast<void*>(KORVANE_ON_SYSTEM_START[i]));
        quon_thread_start(thread);
        threads.push_back(thread);
    }
    for(QuonThread* thread : threads) {
        quon_thread_join(thread);
        quon_thread_free(thread);
    }
    QUON_LOG_I(TAG, "All start hooks returned");
}

void on_queue_ready(QuonEventLoopObject* object, void* context) {
    Loader* loader = static_cast<Loader*>(context);
    LoaderMessage message;
    quon_check(quon_message_queue_get(static_cast<QuonMessageQueue*>(object), &message, 0) == QuonStatusOk);
    loader_handle_message(loader, &message);
    if(message.api_lock) api_lock_unlock(message.api_lock);
}

Loader* loader_alloc() {
    Loader* loader = new Loader{};
    loader->thread_id = quon_thread_get_current_id();
    loader->event_loop = quon_event_loop_alloc();
    loader->queue = quon_message_queue_alloc(1, sizeof(LoaderMessage));
    loader->pubsub = quon_pubsub_alloc();
    quon_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, QuonEventLoopEventIn, on_queue_ready,
                                            loader);
    return loader;
}

} // namespace

extern "C" int32_t loader_srv(void* context) {
    (void)context;
    Loader* loader = loader_alloc();
    // Clients may queue requests from now on; they are served once the loop runs.
    quon_record_create(RECORD_LOADER, loader);

    run_start_hooks();

    if(KORVANE_AUTORUN_APP_NAME && strlen(KORVANE_AUTORUN_APP_NAME) > 0) {
        QUON_LOG_I(TAG, "Starting autorun app: %s", KORVANE_AUTORUN_APP_NAME);
        loader_do_start_by_name(loader, KORVANE_AUTORUN_APP_NAME, nullptr, nullptr);
    }

    quon_event_loop_run(loader->event_loop);
    quon_crash("Loader event loop ended");
}
