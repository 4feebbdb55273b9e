#pragma once

// Publish/subscribe: callbacks run synchronously in the publishing thread, newest subscriber
// first.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QuonPubSubCallback)(const void* message, void* context);

typedef struct QuonPubSub QuonPubSub;
typedef struct QuonPubSubSubscription QuonPubSubSubscription;

QuonPubSub* quon_pubsub_alloc(void);
/// Frees a pubsub without subscribers (check).
void quon_pubsub_free(QuonPubSub* pubsub);
QuonPubSubSubscription* quon_pubsub_subscribe(QuonPubSub* pubsub, QuonPubSubCallback callback, void* callback_context);
void quon_pubsub_unsubscribe(QuonPubSub* pubsub, QuonPubSubSubscription* subscription);
void quon_pubsub_publish(QuonPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
