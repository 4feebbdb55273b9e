#pragma once

// The POSIX port's task control block and the internals its files share.

#include <core/port/quon_port.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quon::port {

constexpr size_t kTaskNameSize = 32;
constexpr uint32_t kTaskMagic = 0x5154534BU; // "QTSK"

struct PosixTask {
    uint32_t magic;
    char name[kTaskNameSize];
    std::atomic<uint32_t> priority;
    std::atomic<int> state; // QuonPortTaskState
    QuonPortTaskFunction function;
    void* context;

    pthread_t thread;
    bool adopted;     // a host thread the port did not create
    bool stack_owned; // stack mapped by the port
    uint8_t* mapping; // whole mapping including the guard page
    size_t mapping_size;
    uint8_t* stack; // usable host stack (above the guard page)
    size_t stack_size;
    size_t configured_stack_size; // the stack the firmware asked for (the device's figure)
    // Where the task's own frames begin: the top of the host stack holds the C library's thread
    // descriptor and thread-local storage, which the device's stack does not. Set by the task
    // when it starts; 0 before.
    std::atomic<uintptr_t> frames_top;
    std::atomic<bool> stack_overrun_reported;
    // Alternate signal stack, so a fault report can run after the stack ran out.
    uint8_t* signal_stack;
    size_t signal_stack_size;

    std::atomic<void*> local[QUON_PORT_TASK_LOCAL_SLOTS];

    // Flags, notification word, suspension and deletion: guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable condition;
    uint32_t flags;
    uint32_t notify;
    // Counts changes of `flags` and `notify` (made under `mutex`), so a waiter can watch for a
    // change without the lock while it spins before sleeping.
    std::atomic<uint64_t> changes;
    bool suspended;
    bool resume_requested;
    bool delete_requested;
    std::atomic<bool> exited; // the task's function finished or the thread left

    clockid_t cpu_clock;
    std::atomic<bool> cpu_clock_valid;
    std::atomic<uint32_t> last_runtime; // last CPU figure read while the thread was alive

    // Membership in the registry of all tasks (guarded by the kernel lock).
    PosixTask* next;
    PosixTask* prev;
};

static_assert(sizeof(PosixTask) <= QUON_PORT_TASK_STORAGE_SIZE, "task storage too small");
static_assert(alignof(PosixTask) <= alignof(QuonPortTask), "task storage misaligned");

/// Gives the calling thread an alternate signal stack (recorded in `task` when not null) unless
/// it has one already. Does nothing in sanitizer builds, which manage their own.
void signal_stack_attach(PosixTask* task);
/// Removes and unmaps the alternate signal stack `task` holds; called by the thread itself.
void signal_stack_release(PosixTask* task);

PosixTask* task_of(QuonPortTask* task);
PosixTask* current_task_or_null();
void registry_add(PosixTask* task);
void registry_remove(PosixTask* task);

/// Marks the calling task blocked for the lifetime of the object.
class BlockedScope {
public:
    BlockedScope();
    ~BlockedScope();
    BlockedScope(const BlockedScope&) = delete;
    BlockedScope& operator=(const BlockedScope&) = delete;

private:
    PosixTask* task_;
    int previous_;
};

/// Blocks until the scheduler has been marked running (tasks created earlier wait for it).
void wait_scheduler_started();

/// Host monotonic clock in microseconds since the port started.
uint64_t monotonic_us();
/// std::chrono deadline for a port deadline in microseconds.
bool wait_until_us(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint64_t deadline_us);

/// Waits for `counter` to move away from `seen` by spinning for a short while (at most until
/// the deadline), with the lock released and taken again before returning. Handing work to
/// another thread and getting the answer back is much faster this way than sleeping on the
/// condition at once: the other side usually answers within the spin. Returns true when the
/// counter moved; the caller then re-checks its condition under the lock, otherwise it sleeps.
bool spin_for_change(const std::atomic<uint64_t>& counter, uint64_t seen, std::unique_lock<std::mutex>& lock,
                     uint64_t deadline_us);

} // namespace quon::port
