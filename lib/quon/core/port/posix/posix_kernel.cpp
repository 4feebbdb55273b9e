// Scheduler state, the kernel lock (task switching suspended), the critical section and
// monitors on the host.

#include "posix_task.h"

#include <cstdlib>
#include <new>

namespace quon::port {
namespace {

std::atomic<bool> scheduler_running{false};

// Tasks created before the scheduler starts wait here, as they would on the device.
std::mutex& start_mutex() {
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::condition_variable& start_condition() {
    static std::condition_variable* condition = new std::condition_variable();
    return *condition;
}

// Function-local statics so the locks work during static initialisation of other files. They
// are built in static storage, never on the heap: the heap itself takes the kernel lock, so
// allocating the lock would recurse into the allocator on the program's first malloc. They are
// never destroyed, so threads still running at exit can use them.
template <typename Tag>
std::recursive_mutex& static_recursive_mutex() {
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static std::recursive_mutex* mutex = new(storage) std::recursive_mutex();
    return *mutex;
}

std::recursive_mutex& kernel_mutex() {
    struct KernelTag {};
    return static_recursive_mutex<KernelTag>();
}

std::recursive_mutex& critical_mutex() {
    struct CriticalTag {};
    return static_recursive_mutex<CriticalTag>();
}

thread_local uint32_t kernel_depth = 0;
thread_local uint32_t critical_depth = 0;

} // namespace

void wait_scheduler_started() {
    if(scheduler_running.load(std::memory_order_acquire)) return;
    std::unique_lock lock(start_mutex());
    start_condition().wait(lock, [] { return scheduler_running.load(std::memory_order_acquire); });
}

} // namespace quon::port

using namespace quon::port;

struct QuonPortMonitor {
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<uint64_t> notifications{0}; // changed under `mutex` by every notify
};

extern "C" {

bool quon_port_scheduler_is_running(void) {
    return scheduler_running.load(std::memory_order_acquire);
}

void quon_port_scheduler_mark_running(void) {
    std::lock_guard lock(start_mutex());
    scheduler_running.store(true, std::memory_order_release);
    start_condition().notify_all();
}

void quon_port_kernel_lock(void) {
    kernel_mutex().lock();
    kernel_depth++;
}

void quon_port_kernel_unlock(void) {
    if(kernel_depth == 0) abort();
    kernel_depth--;
    kernel_mutex().unlock();
}

bool quon_port_kernel_is_locked(void) {
    return kernel_depth > 0;
}

void quon_port_critical_lock(void) {
    critical_mutex().lock();
    critical_depth++;
}

void quon_port_critical_unlock(void) {
    if(critical_depth == 0) abort();
    critical_depth--;
    critical_mutex().unlock();
}

uint32_t quon_port_critical_depth(void) {
    return critical_depth;
}

QuonPortMonitor* quon_port_monitor_alloc(void) {
    return new QuonPortMonitor();
}

void quon_port_monitor_free(QuonPortMonitor* monitor) {
    delete monitor;
}

void quon_port_monitor_lock(QuonPortMonitor* monitor) {
    monitor->mutex.lock();
}

void quon_port_monitor_unlock(QuonPortMonitor* monitor) {
    monitor->mutex.unlock();
}

bool quon_port_monitor_wait(QuonPortMonitor* monitor, uint64_t deadline) {
    // The caller holds the mutex; the wait borrows it and hands it back locked.
    std::unique_lock<std::mutex> lock(monitor->mutex, std::adopt_lock);
    bool in_time;
    {
        BlockedScope blocked;
        const uint64_t seen = monitor->notifications.load(std::memory_order_relaxed);
        if(spin_for_change(monitor->notifications, seen, lock, deadline)) {
            in_time = true; // notified while spinning: the caller re-checks its condition
        } else {
            in_time = wait_until_us(monitor->condition, lock, deadline);
        }
    }
    lock.release();
    return in_time;
}

void quon_port_monitor_notify_all(QuonPortMonitor* monitor) {
    monitor->notifications.fetch_add(1, std::memory_order_release);
    monitor->condition.notify_all();
}

} // extern "C"
