// The loader's public calls: each queues a request and waits for the loader thread's answer.

#include "loader_i.h"

#include <core/check.h>

namespace {

// The message and its result live on the caller's stack. This is valid only because the caller
// blocks in api_lock_wait_unlock_and_free until the lock is released.
void send_and_wait(Loader* loader, LoaderMessage* message) {
    quon_check(loader);
    // A request from the loader thread would wait for an answer that only that same thread could
    // give.
    quon_check(quon_thread_get_current_id() != loader->thread_id);
    message->api_lock = api_lock_alloc_locked();
    // With QuonWaitForever the put blocks while the queue is full, and any other outcome fails the
    // check.
    quon_check(quon_message_queue_put(loader->queue, message, QuonWaitForever) == QuonStatusOk);
    api_lock_wait_unlock_and_free(message->api_lock);
}

} // namespace

extern "C" {

LoaderStatus loader_start(Loader* loader, const char* name, const char* args, QuonString* error_message) {
    quon_check(name);
    // The handler writes result.value through the pointer in the message; the value-initialisation
    // only sets a default.
    LoaderMessageLoaderStatusResult result{};
    LoaderMessage message{};
    message.type = LoaderMessageTypeStart;
    // name, args and error_message are borrowed for the duration of the call; the start handler
    // copies args with strdup before the caller's string can go away.
    message.start = {name, args, error_message};
    message.status_value = &result;
    send_and_wait(loader, &message);
    return result.value;
}

LoaderStatus loader_stop(Loader* loader) {
    LoaderMessageLoaderStatusResult result{};
    LoaderMessage message{};
    message.type = LoaderMessageTypeStop;
    message.status_value = &result;
    send_and_wait(loader, &message);
    return result.value;
}

bool loader_is_locked(Loader* loader) {
    LoaderMessageBoolResult result{};
    LoaderMessage message{};
    message.type = LoaderMessageTypeIsLocked;
    message.bool_value = &result;
    send_and_wait(loader, &message);
    return result.value;
}

bool loader_get_application_name(Loader* loader, QuonString* name) {
    quon_check(name);
    LoaderMessageBoolResult result{};
    LoaderMessage message{};
    message.type = LoaderMessageTypeGetApplicationName;
    message.application_name = name;
    message.bool_value = &result;
    send_and_wait(loader, &message);
    return result.value;
}

QuonPubSub* loader_get_pubsub(Loader* loader) {
    quon_check(loader);
    // Reads the field directly, without a round trip to the loader thread.
    return loader->pubsub;
}

} // extern "C"
