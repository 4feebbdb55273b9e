// Counting semaphore (binary with a maximum of 1) guarded by a monitor.

#include <core/check.h>
#include <core/event_loop_link.h>
#include <core/kernel.h>
#include <core/port/quon_port.h>
#include <core/semaphore.h>

#include "event_loop_contracts_i.h"

// The count stays between 0 and max_count and changes only under the monitor lock. The event loop
// link lets loops watch for In (count above 0) and Out (room below max_count).
struct QuonSemaphore {
    QuonPortMonitor* monitor;
    QuonEventLoopLink event_loop_link;
    uint32_t max_count;
    uint32_t count;
};

namespace {

QuonEventLoopLink* get_link(QuonEventLoopObject* object) {
    return &static_cast<QuonSemaphore*>(object)->event_loop_link;
}

// Both levels are read through the public getters, so each call takes the monitor lock on its own.
// Any event other than In or Out crashes.
bool get_level(QuonEventLoopObject* object, QuonEventLoopEvent event) {
    auto* semaphore = static_cast<QuonSemaphore*>(object);
    if(event == QuonEventLoopEventIn) return quon_semaphore_get_count(semaphore) > 0;
    if(event == QuonEventLoopEventOut) return quon_semaphore_get_space(semaphore) > 0;
    quon_crash(nullptr);
}

} // namespace

extern "C" {

const QuonEventLoopContract quon_semaphore_event_loop_contract = {get_link, get_level};

QuonSemaphore* quon_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(max_count > 0 && initial_count <= max_count);
    auto* semaphore = new QuonSemaphore{};
    semaphore->monitor = quon_port_monitor_alloc();
    semaphore->max_count = max_count;
    semaphore->count = initial_count;
    return semaphore;
}

void quon_semaphore_free(QuonSemaphore* semaphore) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(semaphore);
    quon_check(quon_event_loop_link_is_empty(&semaphore->event_loop_link));
    quon_port_monitor_free(semaphore->monitor);
    delete semaphore;
}

QuonStatus quon_semaphore_acquire(QuonSemaphore* semaphore, uint32_t timeout) {
    quon_check(semaphore);
    // From interrupt or masked context only a non-blocking try (timeout 0) is allowed; a blocking
    // request returns ErrorParameter before the monitor is touched.
    const bool from_isr = quon_kernel_is_irq_or_masked();
    if(from_isr && timeout != 0) return QuonStatusErrorParameter;
    const uint64_t deadline = quon_port_deadline(timeout);
    quon_port_monitor_lock(semaphore->monitor);
    // The loop re-checks the count after every wake-up, because notify_all wakes every waiter and
    // another taker may already have taken the unit.
    while(semaphore->count == 0) {
        if(timeout == 0 || !quon_port_monitor_wait(semaphore->monitor, deadline)) {
            // A wait that timed out can still find a unit released at the last moment; it is taken
            // rather than reported as a timeout. Otherwise a try (timeout 0) reports ErrorResource
            // and an expired wait reports ErrorTimeout.
            if(semaphore->count > 0) break;
            quon_port_monitor_unlock(semaphore->monitor);
            return (timeout == 0) ? QuonStatusErrorResource : QuonStatusErrorTimeout;
        }
    }
    semaphore->count--;
    quon_port_monitor_notify_all(semaphore->monitor);
    quon_port_monitor_unlock(semaphore->monitor);
    // Out is notified after the monitor lock is dropped. This is the notification that release's
    // comment relies on for a taker to pass through the shared critical section.
    quon_event_loop_link_notify(&semaphore->event_loop_link, QuonEventLoopEventOut);
    return QuonStatusOk;
}

QuonStatus quon_semaphore_release(QuonSemaphore* semaphore) {
    quon_check(semaphore);
    // Release and notification share one critical section. A taker passes through it (its own
    // notification) before acquire returns, and free takes it too, so a taker that frees the
    // semaphore at once cannot pull it from under this call.
    QUON_CRITICAL_ENTER();
    quon_port_monitor_lock(semaphore->monitor);
    // Releasing a full semaphore changes nothing and returns ErrorResource. For example, a binary
    // semaphore (max 1) that already holds 1 refuses a second release.
    const bool full = semaphore->count == semaphore->max_count;
    if(!full) {
        semaphore->count++;
        quon_port_monitor_notify_all(semaphore->monitor);
    }
    quon_port_monitor_unlock(semaphore->monitor);
    // In is notified only when the count actually rose, and still inside the critical section.
    if(!full) quon_event_loop_link_notify(&semaphore->event_loop_link, QuonEventLoopEventIn);
    QUON_CRITICAL_EXIT();
    return full ? QuonStatusErrorResource : QuonStatusOk;
}

// The value is a snapshot and may be stale as soon as the lock is dropped.
uint32_t quon_semaphore_get_count(QuonSemaphore* semaphore) {
    quon_check(semaphore);
    quon_port_monitor_lock(semaphore->monitor);
    uint32_t count = semaphore->count;
    quon_port_monitor_unlock(semaphore->monitor);
    return count;
}

uint32_t quon_semaphore_get_space(QuonSemaphore* semaphore) {
    quon_check(semaphore);
    quon_port_monitor_lock(semaphore->monitor);
    uint32_t space = semaphore->max_count - semaphore->count;
    quon_port_monitor_unlock(semaphore->monitor);
    return space;
}

} // extern "C"
