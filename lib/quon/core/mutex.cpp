// Mutex with an owner, normal or recursive, guarded by a monitor. Priority inheritance is not
// modelled: the host does not enforce task priorities.

#include <core/check.h>
#include <core/event_loop_link.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <core/port/quon_port.h>

#include <atomic>

struct QuonMutex {
    QuonPortMonitor* monitor;
    QuonEventLoopLink event_loop_link;
    QuonMutexType type;
    std::atomic<QuonThreadId> owner;
    uint32_t depth;
};

extern "C" {

QuonMutex* quon_mutex_alloc(QuonMutexType type) {
    quon_check(!quon_kernel_is_irq_or_masked());
    if(type != QuonMutexTypeNormal && type != QuonMutexTypeRecursive) quon_crash(nullptr);
    auto* mutex = new QuonMutex{};
    mutex->monitor = quon_port_monitor_alloc();
    mutex->type = type;
    return mutex;
}

void quon_mutex_free(QuonMutex* mutex) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(mutex);
    quon_check(quon_event_loop_link_is_empty(&mutex->event_loop_link));
    quon_port_monitor_free(mutex->monitor);
    delete mutex;
}

QuonStatus quon_mutex_acquire(QuonMutex* mutex, uint32_t timeout) {
    quon_check(mutex);
    if(quon_kernel_is_irq_or_masked()) return QuonStatusErrorISR;
    const QuonThreadId self = quon_thread_get_current_id();
    const uint64_t deadline = quon_port_deadline(timeout);
    quon_port_monitor_lock(mutex->monitor);
    if(mutex->type == QuonMutexTypeRecursive && mutex->owner == self) {
        mutex->depth++;
    } else {
        while(mutex->owner != nullptr) {
            if(timeout == 0 || !quon_port_monitor_wait(mutex->monitor, deadline)) {
                if(mutex->owner == nullptr) break;
                quon_port_monitor_unlock(mutex->monitor);
                return timeout == 0 ? QuonStatusErrorResource : QuonStatusErrorTimeout;
            }
        }
        mutex->owner = self;
        mutex->depth = 1;
    }
    quon_port_monitor_unlock(mutex->monitor);
    quon_event_loop_link_notify(&mutex->event_loop_link, QuonEventLoopEventOut);
    return QuonStatusOk;
}

QuonStatus quon_mutex_release(QuonMutex* mutex) {
    quon_check(mutex);
    if(quon_kernel_is_irq_or_masked()) return QuonStatusErrorISR;
    const QuonThreadId self = quon_thread_get_current_id();
    QuonStatus status = QuonStatusOk;
    bool foreign_normal = false;
    // The whole release, notification included, runs in the critical section. The next holder
    // passes through the same section (its own notification) before it returns from acquire,
    // and quon_mutex_free takes it too, so the mutex cannot be freed under this call.
    {
        QUON_CRITICAL_ENTER();
        quon_port_monitor_lock(mutex->monitor);
        if(mutex->owner == nullptr) {
            status = QuonStatusErrorResource;
        } else if(mutex->owner != self) {
            foreign_normal = mutex->type == QuonMutexTypeNormal;
            status = QuonStatusErrorResource;
        } else if(--mutex->depth == 0) {
            mutex->owner = nullptr;
            quon_port_monitor_notify_all(mutex->monitor);
        }
        quon_port_monitor_unlock(mutex->monitor);
        if(status == QuonStatusOk) quon_event_loop_link_notify(&mutex->event_loop_link, QuonEventLoopEventIn);
        QUON_CRITICAL_EXIT();
    }
    // The scheduler can only give a mutex back from its holder.
    if(foreign_normal) quon_crash("FreeRTOS Assert");
    return status;
}

QuonThreadId quon_mutex_get_owner(QuonMutex* mutex) {
    quon_check(mutex);
    return mutex->owner.load();
}

} // extern "C"
