// Stream buffer: a byte ring of exactly `size` bytes for one writer and one reader. A reader
// that finds it empty sleeps until the trigger level is reached (or its timeout ends); loops
// watching for In are woken only from the trigger level on.

#include <core/check.h>
#include <core/event_loop_link.h>
#include <core/kernel.h>
#include <core/port/quon_port.h>
#include <core/stream_buffer.h>

#include "event_loop_contracts_i.h"

#include <cstdlib>
#include <cstring>
#include <new>

struct QuonStreamBuffer {
    QuonPortMonitor* monitor;
    QuonEventLoopLink event_loop_link;
    size_t size;
    size_t trigger_level;
    size_t head;
    size_t used;
    uint32_t waiters;
    uint8_t* storage() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

QuonEventLoopLink* get_link(QuonEventLoopObject* object) {
    return &static_cast<QuonStreamBuffer*>(object)->event_loop_link;
}

bool get_level(QuonEventLoopObject* object, QuonEventLoopEvent event) {
    auto* buffer = static_cast<QuonStreamBuffer*>(object);
    if(event == QuonEventLoopEventIn) return quon_stream_buffer_bytes_available(buffer) > 0;
    if(event == QuonEventLoopEventOut) return quon_stream_buffer_spaces_available(buffer) > 0;
    quon_crash(nullptr);
}

size_t effective_trigger(const QuonStreamBuffer* buffer) {
    return buffer->trigger_level == 0 ? 1 : buffer->trigger_level;
}

// Waits on the monitor alone until `ready` holds or the deadline passes. The transfer itself and
// the loop notification then run in one critical section: the other side passes through it (its
// own notification) before its call returns, and free takes it too, so a reader that frees the
// buffer right after taking the last bytes cannot pull it from under a send still notifying.
template <typename Ready>
void wait_until(QuonStreamBuffer* buffer, uint64_t deadline, Ready ready) {
    quon_port_monitor_lock(buffer->monitor);
    while(!ready()) {
        buffer->waiters++;
        const bool in_time = quon_port_monitor_wait(buffer->monitor, deadline);
        buffer->waiters--;
        if(!in_time) break;
    }
    quon_port_monitor_unlock(buffer->monitor);
}

} // namespace

extern "C" {

const QuonEventLoopContract quon_stream_buffer_event_loop_contract = {get_link, get_level};

QuonStreamBuffer* quon_stream_buffer_alloc(size_t size, size_t trigger_level) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(size != 0);
    quon_check(trigger_level <= size);
    void* block = malloc(sizeof(QuonStreamBuffer) + size + 1);
    quon_check(block);
    auto* buffer = new(block) QuonStreamBuffer{};
    buffer->monitor = quon_port_monitor_alloc();
    buffer->size = size;
    buffer->trigger_level = trigger_level;
    return buffer;
}

void quon_stream_buffer_free(QuonStreamBuffer* buffer) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(buffer);
    quon_check(quon_event_loop_link_is_empty(&buffer->event_loop_link));
    quon_port_monitor_free(buffer->monitor);
    buffer->~QuonStreamBuffer();
    free(buffer);
}

bool quon_stream_set_trigger_level(QuonStreamBuffer* buffer, size_t trigger_level) {
    quon_check(buffer);
    if(trigger_level > buffer->size) return false;
    quon_port_monitor_lock(buffer->monitor);
    buffer->trigger_level = trigger_level;
    quon_port_monitor_notify_all(buffer->monitor);
    quon_port_monitor_unlock(buffer->monitor);
    return true;
}

size_t quon_stream_buffer_send(QuonStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout) {
    quon_check(buffer);
    if(quon_kernel_is_irq_or_masked()) timeout = 0;
    if(length == 0) return 0;
    // Wait until everything fits; on timeout write what fits.
    if(timeout != 0) {
        wait_until(buffer, quon_port_deadline(timeout),
                   [buffer, length] { return buffer->size - buffer->used >= length; });
    }
    QUON_CRITICAL_ENTER();
    quon_port_monitor_lock(buffer->monitor);
    size_t space = buffer->size - buffer->used;
    size_t count = length < space ? length : space;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for(size_t i = 0; i < count; i++) {
        buffer->storage()[(buffer->head + buffer->used + i) % buffer->size] = bytes[i];
    }
    buffer->used += count;
    const bool triggered = count > 0 && buffer->used >= effective_trigger(buffer);
    if(count > 0) quon_port_monitor_notify_all(buffer->monitor);
    quon_port_monitor_unlock(buffer->monitor);
    if(triggered) quon_event_loop_link_notify(&buffer->event_loop_link, QuonEventLoopEventIn);
    QUON_CRITICAL_EXIT();
    return count;
}

size_t quon_stream_buffer_receive(QuonStreamBuffer* buffer, void* data, size_t length, uint32_t timeout) {
    quon_check(buffer);
    if(quon_kernel_is_irq_or_masked()) timeout = 0;
    if(length == 0) return 0;
    // Only an empty buffer makes the reader wait, and then until the trigger level.
    if(timeout != 0 && quon_stream_buffer_bytes_available(buffer) == 0) {
        wait_until(buffer, quon_port_deadline(timeout), [buffer] { return buffer->used >= effective_trigger(buffer); });
    }
    QUON_CRITICAL_ENTER();
    quon_port_monitor_lock(buffer->monitor);
    size_t count = length < buffer->used ? length : buffer->used;
    auto* bytes = static_cast<uint8_t*>(data);
    for(size_t i = 0; i < count; i++) bytes[i] = buffer->storage()[(buffer->head + i) % buffer->size];
    buffer->head = (buffer->head + count) % buffer->size;
    buffer->used -= count;
    if(count > 0) quon_port_monitor_notify_all(buffer->monitor);
    quon_port_monitor_unlock(buffer->monitor);
    if(count > 0) quon_event_loop_link_notify(&buffer->event_loop_link, QuonEventLoopEventOut);
    QUON_CRITICAL_EXIT();
    return count;
}

size_t quon_stream_buffer_bytes_available(QuonStreamBuffer* buffer) {
    quon_check(buffer);
    quon_port_monitor_lock(buffer->monitor);
    size_t used = buffer->used;
    quon_port_monitor_unlock(buffer->monitor);
    return used;
}

size_t quon_stream_buffer_spaces_available(QuonStreamBuffer* buffer) {
    quon_check(buffer);
    quon_port_monitor_lock(buffer->monitor);
    size_t space = buffer->size - buffer->used;
    quon_port_monitor_unlock(buffer->monitor);
    return space;
}

bool quon_stream_buffer_is_full(QuonStreamBuffer* buffer) {
    return quon_stream_buffer_spaces_available(buffer) == 0;
}

bool quon_stream_buffer_is_empty(QuonStreamBuffer* buffer) {
    return quon_stream_buffer_bytes_available(buffer) == 0;
}

QuonStatus quon_stream_buffer_reset(QuonStreamBuffer* buffer) {
    quon_check(buffer);
    quon_port_monitor_lock(buffer->monitor);
    if(buffer->waiters > 0) {
        quon_port_monitor_unlock(buffer->monitor);
        return QuonStatusErrorResource;
    }
    buffer->head = 0;
    buffer->used = 0;
    quon_port_monitor_unlock(buffer->monitor);
    return QuonStatusOk;
}

} // extern "C"
