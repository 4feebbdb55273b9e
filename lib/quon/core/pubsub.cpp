// Publish/subscribe: a list of subscriptions, newest first, guarded by a normal mutex that is
// held for the whole delivery, so that unsubscribe returning means the callback is done.

#include <core/check.h>
#include <core/mutex.h>
#include <core/pubsub.h>

struct QuonPubSubSubscription {
    QuonPubSubCallback callback;
    void* callback_context;
    QuonPubSubSubscription* next;
};

struct QuonPubSub {
    QuonPubSubSubscription* items;
    QuonMutex* mutex;
};

namespace {

void lock(QuonPubSub* pubsub) {
    quon_check(quon_mutex_acquire(pubsub->mutex, QuonWaitForever) == QuonStatusOk);
}

void unlock(QuonPubSub* pubsub) {
    quon_check(quon_mutex_release(pubsub->mutex) == QuonStatusOk);
}

} // namespace

extern "C" {

QuonPubSub* quon_pubsub_alloc(void) {
    auto* pubsub = new QuonPubSub{};
    pubsub->mutex = quon_mutex_alloc(QuonMutexTypeNormal);
    return pubsub;
}

void quon_pubsub_free(QuonPubSub* pubsub) {
    quon_check(pubsub);
    quon_check(pubsub->items == nullptr);
    quon_mutex_free(pubsub->mutex);
    delete pubsub;
}

QuonPubSubSubscription* quon_pubsub_subscribe(QuonPubSub* pubsub, QuonPubSubCallback callback, void* callback_context) {
    quon_check(pubsub);
    quon_check(callback);
    auto* subscription = new QuonPubSubSubscription{callback, callback_context, nullptr};
    lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    unlock(pubsub);
    return subscription;
}

void quon_pubsub_unsubscribe(QuonPubSub* pubsub, QuonPubSubSubscription* subscription) {
    quon_check(pubsub);
    quon_check(subscription);
    lock(pubsub);
    QuonPubSubSubscription** cursor = &pubsub->items;
    while(*cursor && *cursor != subscription) cursor = &(*cursor)->next;
    // A handle of another pubsub, or one already removed.
    quon_check(*cursor == subscription);
    *cursor = subscription->next;
    unlock(pubsub);
    delete subscription;
}

void quon_pubsub_publish(QuonPubSub* pubsub, void* message) {
    quon_check(pubsub);
    lock(pubsub);
    for(QuonPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    unlock(pubsub);
}

} // extern "C"
