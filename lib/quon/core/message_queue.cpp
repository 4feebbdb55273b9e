// Message queue: a ring of fixed-size messages in the same block as the queue, guarded by a
// monitor. Every successful put or get wakes the event loop watching that direction.

#include <core/check.h>
#include <core/event_loop_link.h>
#include <core/kernel.h>
#include <core/message_queue.h>
#include <core/port/quon_port.h>

#include "event_loop_contracts_i.h"

#include <cstdlib>
#include <cstring>
#include <new>

struct QuonMessageQueue {
    QuonPortMonitor* monitor;
    QuonEventLoopLink event_loop_link;
    uint32_t msg_count;
    uint32_t msg_size;
    uint32_t head;
    uint32_t used;
    uint8_t* storage() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

// Put and get change the queue and notify its loop inside one critical section. The other side
// passes through that section (its own notification) before its call returns, and free takes it
// too, so a thread that frees the queue right after taking its last message cannot pull it from
// under a put still notifying. Waiting happens outside the section, on the monitor alone.

// Waits (monitor only) until `ready` holds or the deadline passes; true when it holds.
template <typename Ready>
bool wait_until(QuonMessageQueue* queue, uint64_t deadline, Ready ready) {
    quon_port_monitor_lock(queue->monitor);
    bool holds = ready();
    while(!holds) {
        const bool in_time = quon_port_monitor_wait(queue->monitor, deadline);
        holds = ready();
        if(!in_time) break;
    }
    quon_port_monitor_unlock(queue->monitor);
    return holds;
}

QuonEventLoopLink* get_link(QuonEventLoopObject* object) {
    return &static_cast<QuonMessageQueue*>(object)->event_loop_link;
}

bool get_level(QuonEventLoopObject* object, QuonEventLoopEvent event) {
    auto* queue = static_cast<QuonMessageQueue*>(object);
    if(event == QuonEventLoopEventIn) return quon_message_queue_get_count(queue) > 0;
    if(event == QuonEventLoopEventOut) return quon_message_queue_get_space(queue) > 0;
    quon_crash(nullptr);
}

} // namespace

extern "C" {

const QuonEventLoopContract quon_message_queue_event_loop_contract = {get_link, get_level};

QuonMessageQueue* quon_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(msg_count > 0 && msg_size > 0);
    const size_t storage = size_t(msg_count) * msg_size;
    void* block = malloc(sizeof(QuonMessageQueue) + storage);
    quon_check(block);
    auto* queue = new(block) QuonMessageQueue{};
    queue->monitor = quon_port_monitor_alloc();
    queue->msg_count = msg_count;
    queue->msg_size = msg_size;
    return queue;
}

void quon_message_queue_free(QuonMessageQueue* queue) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(queue);
    // A watched queue would leave the loop with a dangling subscription.
    quon_check(quon_event_loop_link_is_empty(&queue->event_loop_link));
    quon_port_monitor_free(queue->monitor);
    queue->~QuonMessageQueue();
    free(queue);
}

QuonStatus quon_message_queue_put(QuonMessageQueue* queue, const void* msg, uint32_t timeout) {
    quon_check(queue);
    const bool from_isr = quon_kernel_is_irq_or_masked();
    if(from_isr) {
        if(msg == nullptr || timeout != 0) return QuonStatusErrorParameter;
    } else if(msg == nullptr) {
        return QuonStatusErrorParameter;
    }
    const uint64_t deadline = quon_port_deadline(timeout);
    while(true) {
        {
            // The message goes in and the loop is told in one critical section.
            QUON_CRITICAL_ENTER();
            quon_port_monitor_lock(queue->monitor);
            const bool room = queue->used < queue->msg_count;
            if(room) {
                const uint32_t tail = (queue->head + queue->used) % queue->msg_count;
                memcpy(queue->storage() + size_t(tail) * queue->msg_size, msg, queue->msg_size);
                queue->used++;
                quon_port_monitor_notify_all(queue->monitor);
            }
            quon_port_monitor_unlock(queue->monitor);
            if(room) quon_event_loop_link_notify(&queue->event_loop_link, QuonEventLoopEventIn);
            QUON_CRITICAL_EXIT();
            if(room) return QuonStatusOk;
        }
        if(from_isr || timeout == 0) return QuonStatusErrorResource;
        if(!wait_until(queue, deadline, [queue] { return queue->used < queue->msg_count; }))
            return QuonStatusErrorTimeout;
    }
}

QuonStatus quon_message_queue_get(QuonMessageQueue* queue, void* msg, uint32_t timeout) {
    quon_check(queue);
    const bool from_isr = quon_kernel_is_irq_or_masked();
    if(from_isr) {
        if(msg == nullptr || timeout != 0) return QuonStatusErrorParameter;
    } else if(msg == nullptr) {
        return QuonStatusErrorParameter;
    }
    const uint64_t deadline = quon_port_deadline(timeout);
    while(true) {
        {
            QUON_CRITICAL_ENTER();
            quon_port_monitor_lock(queue->monitor);
            const bool message = queue->used > 0;
            if(message) {
                memcpy(msg, queue->storage() + size_t(queue->head) * queue->msg_size, queue->msg_size);
                queue->head = (queue->head + 1) % queue->msg_count;
                queue->used--;
                quon_port_monitor_notify_all(queue->monitor);
            }
            quon_port_monitor_unlock(queue->monitor);
            if(message) quon_event_loop_link_notify(&queue->event_loop_link, QuonEventLoopEventOut);
            QUON_CRITICAL_EXIT();
            if(message) return QuonStatusOk;
        }
        if(from_isr || timeout == 0) return QuonStatusErrorResource;
        if(!wait_until(queue, deadline, [queue] { return queue->used > 0; })) return QuonStatusErrorTimeout;
    }
}

uint32_t quon_message_queue_get_capacity(QuonMessageQueue* queue) {
    quon_check(queue);
    return queue->msg_count;
}

uint32_t quon_message_queue_get_message_size(QuonMessageQueue* queue) {
    quon_check(queue);
    return queue->msg_size;
}

uint32_t quon_message_queue_get_count(QuonMessageQueue* queue) {
    quon_check(queue);
    quon_port_monitor_lock(queue->monitor);
    uint32_t count = queue->used;
    quon_port_monitor_unlock(queue->monitor);
    return count;
}

uint32_t quon_message_queue_get_space(QuonMessageQueue* queue) {
    quon_check(queue);
    quon_port_monitor_lock(queue->monitor);
    uint32_t space = queue->msg_count - queue->used;
    quon_port_monitor_unlock(queue->monitor);
    return space;
}

QuonStatus quon_message_queue_reset(QuonMessageQueue* queue) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(queue);
    quon_port_monitor_lock(queue->monitor);
    const bool had_messages = queue->used > 0;
    queue->head = 0;
    queue->used = 0;
    quon_port_monitor_notify_all(queue->monitor);
    quon_port_monitor_unlock(queue->monitor);
    if(had_messages) quon_event_loop_link_notify(&queue->event_loop_link, QuonEventLoopEventOut);
    return QuonStatusOk;
}

} // extern "C"
