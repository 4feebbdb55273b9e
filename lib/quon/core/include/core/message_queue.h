#pragma once

// Message queue: fixed-size messages, first in first out.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuonMessageQueue QuonMessageQueue;

QuonMessageQueue* quon_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void quon_message_queue_free(QuonMessageQueue* queue);
/// Callable from interrupts (then `timeout` must be 0).
QuonStatus quon_message_queue_put(QuonMessageQueue* queue, const void* msg, uint32_t timeout);
QuonStatus quon_message_queue_get(QuonMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t quon_message_queue_get_capacity(QuonMessageQueue* queue);
uint32_t quon_message_queue_get_message_size(QuonMessageQueue* queue);
uint32_t quon_message_queue_get_count(QuonMessageQueue* queue);
uint32_t quon_message_queue_get_space(QuonMessageQueue* queue);
/// Drops every message. Not from interrupts.
QuonStatus quon_message_queue_reset(QuonMessageQueue* queue);

#ifdef __cplusplus
}
#endif
