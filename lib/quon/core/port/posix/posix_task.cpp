// Tasks on POSIX threads: creation on a mapped, pattern-filled stack with a guard page,
// suspension and deletion, thread-local slots, thread flags, the event-loop notification word,
// CPU time, stack use measured against the configured size, and the registry of all tasks used
// for enumeration.

#include "posix_task.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quon::port {

namespace {

constexpr uint64_t kStackPattern = 0xA5A5A5A5A5A5A5A5ULL;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer puts its per-thread state on the stack it is given.
constexpr size_t kMinHostStack = 2 * 1024 * 1024;
constexpr size_t kHostStackFactor = 32;
#elif defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps large frames with redzones.
constexpr size_t kMinHostStack = 256 * 1024;
constexpr size_t kHostStackFactor = 32;
#else
constexpr size_t kMinHostStack = 64 * 1024;
constexpr size_t kHostStackFactor = 8;
#endif

thread_local PosixTask* tls_task = nullptr;

// Head of the registry of all live tasks; guarded by the kernel lock.
PosixTask* registry_head = nullptr;
size_t registry_count = 0;

size_t page_size() {
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

size_t round_up(size_t value, size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

void init_common(PosixTask* task, const char* name, uint32_t priority) {
    new(task) PosixTask{};
    task->magic = kTaskMagic;
    if(name) {
        strncpy(task->name, name, kTaskNameSize - 1);
        task->name[kTaskNameSize - 1] = '\0';
    }
    task->priority = priority;
    task->state = QuonPortTaskStateReady;
}

void bind_cpu_clock(PosixTask* task) {
    if(pthread_getcpuclockid(pthread_self(), &task->cpu_clock) == 0) {
        task->cpu_clock_valid = true;
    }
}

// Host threads the port did not create are adopted on first use and dropped when the thread
// exits. The control block is mapped, not allocated, and the exit hook is a thread key rather
// than a thread_local destructor (whose registration allocates): the first use may come from
// inside the heap, which asks for the current thread while it is busy.
void drop_adopted(void* value) {
    auto* task = static_cast<PosixTask*>(value);
    signal_stack_release(task);
    task->cpu_clock_valid = false;
    task->magic = 0;
    task->~PosixTask();
    munmap(task, round_up(sizeof(PosixTask), page_size()));
    tls_task = nullptr;
}

pthread_key_t adopted_key() {
    static pthread_key_t key = [] {
        pthread_key_t created;
        if(pthread_key_create(&created, drop_adopted) != 0) abort();
        return created;
    }();
    return key;
}

PosixTask* adopt_current_thread() {
    void* memory = mmap(nullptr, round_up(sizeof(PosixTask), page_size()), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if(memory == MAP_FAILED) abort();
    auto* task = static_cast<PosixTask*>(memory);
    init_common(task, gettid() == getpid() ? "main" : "host", 16);
    task->adopted = true;
    task->thread = pthread_self();
    task->state = QuonPortTaskStateRunning;
    pthread_attr_t attr;
    if(pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* base = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &base, &size);
        task->stack = static_cast<uint8_t*>(base);
        task->stack_size = size;
        pthread_attr_destroy(&attr);
    }
    bind_cpu_clock(task);
    tls_task = task;
    pthread_setspecific(adopted_key(), task);
    // Not in the registry: an adopted thread is no task of the firmware, so enumeration does
    // not list it.
    signal_stack_attach(task);
    return task;
}

[[gnu::always_inline]] inline uintptr_t current_stack_pointer() {
    uintptr_t sp;
#if defined(__x86_64__)
    asm volatile("mov %%rsp, %0" : "=r"(sp));
#elif defined(__aarch64__)
    asm volatile("mov %0, sp" : "=r"(sp));
#else
    volatile char marker = 0;
    sp = reinterpret_cast<uintptr_t>(&marker) - 256;
#endif
    return sp;
}

// Writes the fill pattern again below the calling frame, so the stack the host's own set-up
// used (creating the thread, waiting for the scheduler) does not count as the task's. Inlined
// into the trampoline, which calls nothing while it runs, so nothing lives below its frame.
[[gnu::always_inline]] inline void refill_below_frame(PosixTask* task) {
    const uintptr_t end = current_stack_pointer() - 128; // leave the red zone alone
    volatile uint64_t* cursor = reinterpret_cast<volatile uint64_t*>(task->stack);
    while(reinterpret_cast<uintptr_t>(cursor) + sizeof(uint64_t) <= end) *cursor++ = kStackPattern;
}

// Fills the whole stack with the pattern before the thread starts. Uninstrumented, and a loop
// rather than memset (which the sanitizers intercept): under ThreadSanitizer an instrumented
// fill also writes the shadow of every byte of the 2 MiB host stack, which costs far more than
// what a short-lived thread (one per shell command) does itself. The thread's own accesses
// are tracked as usual.
__attribute__((no_sanitize("address", "thread"))) void fill_stack(PosixTask* task) {
    volatile uint64_t* cursor = reinterpret_cast<volatile uint64_t*>(task->stack);
    const size_t words = task->stack_size / sizeof(uint64_t);
    for(size_t i = 0; i < words; i++) cursor[i] = kStackPattern;
}

// Uninstrumented: it rewrites stack memory below its own frame (see refill_below_frame).
__attribute__((no_sanitize("address", "thread"))) void* task_trampoline(void* argument) {
    auto* task = static_cast<PosixTask*>(argument);
    {
        std::lock_guard gate(task->mutex); // until the creator is done with the task
    }
    signal_stack_attach(task);
    wait_scheduler_started();
    refill_below_frame(task);
    task->frames_top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    tls_task = task;
    task->state = QuonPortTaskStateRunning;
    task->function(task->context);
    // The task function returned: the task is finished, its storage stays with its owner until
    // deleted.
    signal_stack_release(task);
    task->exited = true;
    task->state = QuonPortTaskStateDeleted;
    return nullptr;
}

// Lowest address the task has written so far: the fill pattern is intact below it. Reads
// another thread's stack while it runs: a deliberate racy read of memory that the owner only
// ever overwrites, so the sanitizers' race and stack checks are off here.
__attribute__((no_sanitize("thread", "address"))) uintptr_t lowest_touched(const PosixTask* task) {
    const volatile uint64_t* cursor = reinterpret_cast<const volatile uint64_t*>(task->stack);
    const size_t words = task->stack_size / sizeof(uint64_t);
    size_t i = 0;
    while(i < words && cursor[i] == kStackPattern) i++;
    return reinterpret_cast<uintptr_t>(task->stack) + i * sizeof(uint64_t);
}

size_t stack_used(const PosixTask* task) {
    const uintptr_t top = task->frames_top.load();
    if(!task->stack_owned || top == 0) return 0;
    const uintptr_t lowest = lowest_touched(task);
    return lowest < top ? top - lowest : 0;
}

} // namespace

PosixTask* task_of(QuonPortTask* task) {
    auto* posix = reinterpret_cast<PosixTask*>(task);
    if(!posix || posix->magic != kTaskMagic) {
        fprintf(stderr, "quon port: not a task %p\n", static_cast<void*>(task));
        abort();
    }
    return posix;
}

PosixTask* current_task_or_null() {
    return tls_task;
}

void registry_add(PosixTask* task) {
    quon_port_kernel_lock();
    task->prev = nullptr;
    task->next = registry_head;
    if(registry_head) registry_head->prev = task;
    registry_head = task;
    registry_count++;
    quon_port_kernel_unlock();
}

void registry_remove(PosixTask* task) {
    quon_port_kernel_lock();
    if(task->prev) task->prev->next = task->next;
    if(task->next) task->next->prev = task->prev;
    if(registry_head == task) registry_head = task->next;
    task->next = task->prev = nullptr;
    registry_count--;
    quon_port_kernel_unlock();
}

BlockedScope::BlockedScope() : task_(tls_task), previous_(0) {
    if(task_) previous_ = task_->state.exchange(QuonPortTaskStateBlocked);
}

BlockedScope::~BlockedScope() {
    if(task_) task_->state = previous_;
}

} // namespace quon::port

using namespace quon::port;

extern "C" {

void quon_port_task_create(QuonPortTask* storage, const char* name, QuonPortTaskFunction function, void* context,
                           size_t stack_size, uint32_t priority) {
    auto* task = reinterpret_cast<PosixTask*>(storage);
    init_common(task, name, priority);
    task->function = function;
    task->context = context;

    // Host stack: larger than configured so the C library (and sanitizers) fit, filled with a
    // pattern so the never-used part can be measured, with a guard page below it.
    size_t host = stack_size * kHostStackFactor;
    if(host < kMinHostStack) host = kMinHostStack;
    host = round_up(host, page_size());
    task->mapping_size = host + page_size();
    void* mapping =
        mmap(nullptr, task->mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if(mapping == MAP_FAILED) abort();
    task->mapping = static_cast<uint8_t*>(mapping);
    // A stack without its guard page would let an overflow write into whatever lies below.
    if(mprotect(task->mapping, page_size(), PROT_NONE) != 0) abort();
    task->stack = task->mapping + page_size();
    task->stack_size = host;
    task->configured_stack_size = stack_size;
    task->stack_owned = true;
    fill_stack(task);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, task->stack, task->stack_size);
    registry_add(task);
    {
        // The new thread waits for this lock before it runs, so everything written here
        // happens before the task can run, finish and be deleted.
        std::lock_guard gate(task->mutex);
        int result = pthread_create(&task->thread, &attr, task_trampoline, task);
        pthread_attr_destroy(&attr);
        if(result != 0) {
            fprintf(stderr, "quon port: pthread_create failed: %d\n", result);
            abort();
        }
        if(pthread_getcpuclockid(task->thread, &task->cpu_clock) == 0) task->cpu_clock_valid = true;
    }
}

void quon_port_task_delete(QuonPortTask* storage) {
    PosixTask* task = task_of(storage);
    if(task == tls_task) {
        // Deleting oneself: leave the registry and end the host thread; the stack cannot be
        // unmapped from the thread that runs on it, so it stays mapped.
        registry_remove(task);
        task->state = QuonPortTaskStateDeleted;
        task->cpu_clock_valid = false;
        signal_stack_release(task);
        pthread_detach(pthread_self());
        pthread_exit(nullptr);
    }
    {
        std::lock_guard lock(task->mutex);
        task->delete_requested = true;
        task->condition.notify_all();
    }
    // Stop reading the CPU clock before the thread can go away.
    task->last_runtime = quon_port_task_get_runtime(storage);
    task->cpu_clock_valid = false;
    registry_remove(task);
    pthread_join(task->thread, nullptr);
    task->state = QuonPortTaskStateDeleted;
    if(task->stack_owned) munmap(task->mapping, task->mapping_size);
    task->magic = 0;
    task->~PosixTask();
}

void quon_port_task_suspend_self(void) {
    PosixTask* task = tls_task;
    if(!task) abort();
    std::unique_lock lock(task->mutex);
    task->suspended = true;
    task->state = QuonPortTaskStateSuspended;
    while(!task->resume_requested && !task->delete_requested) task->condition.wait(lock);
    if(task->delete_requested) {
        lock.unlock();
        signal_stack_release(task);
        task->exited = true;
        pthread_exit(nullptr);
    }
    task->resume_requested = false;
    task->suspended = false;
    task->state = QuonPortTaskStateRunning;
}

void quon_port_task_resume(QuonPortTask* storage) {
    PosixTask* task = task_of(storage);
    std::lock_guard lock(task->mutex);
    if(!task->suspended) return;
    task->resume_requested = true;
    task->condition.notify_all();
}

QuonPortTask* quon_port_task_current(void) {
    if(quon_port_in_isr()) return nullptr;
    PosixTask* task = tls_task;
    if(!task) task = adopt_current_thread();
    return reinterpret_cast<QuonPortTask*>(task);
}

bool quon_port_task_is_valid(const QuonPortTask* task) {
    return task && reinterpret_cast<const PosixTask*>(task)->magic == kTaskMagic;
}

const char* quon_port_task_get_name(QuonPortTask* task) {
    return task_of(task)->name;
}

uint32_t quon_port_task_get_priority(QuonPortTask* task) {
    return task_of(task)->priority;
}

void quon_port_task_set_priority(QuonPortTask* task, uint32_t priority) {
    // Stored for the thread list; Linux does not enforce priorities of normal threads.
    task_of(task)->priority = priority;
}

QuonPortTaskState quon_port_task_get_state(QuonPortTask* storage) {
    PosixTask* task = task_of(storage);
    int state = task->state;
    if(state == QuonPortTaskStateRunning && task != tls_task) return QuonPortTaskStateReady;
    return QuonPortTaskState(state);
}

void* quon_port_task_get_local(QuonPortTask* task, uint32_t slot) {
    if(slot >= QUON_PORT_TASK_LOCAL_SLOTS) abort();
    return task_of(task)->local[slot];
}

void quon_port_task_set_local(QuonPortTask* task, uint32_t slot, void* value) {
    if(slot >= QUON_PORT_TASK_LOCAL_SLOTS) abort();
    task_of(task)->local[slot] = value;
}

uintptr_t quon_port_task_get_stack_base(QuonPortTask* storage) {
    PosixTask* task = task_of(storage);
    if(!task->stack_owned) return reinterpret_cast<uintptr_t>(task->stack);
    uintptr_t top = task->frames_top.load();
    if(top == 0) top = reinterpret_cast<uintptr_t>(task->stack) + task->stack_size;
    return top - task->configured_stack_size;
}

size_t quon_port_task_get_stack_size(QuonPortTask* task) {
    return task_of(task)->configured_stack_size;
}

size_t quon_port_task_get_stack_used(QuonPortTask* task) {
    return stack_used(task_of(task));
}

bool quon_port_task_take_stack_overrun(QuonPortTask* storage) {
    PosixTask* task = task_of(storage);
    if(!task->stack_owned || task->stack_overrun_reported.load()) return false;
    if(stack_used(task) <= task->configured_stack_size) return false;
    return !task->stack_overrun_reported.exchange(true);
}

uint32_t quon_port_task_get_runtime(QuonPortTask* storage) {
    PosixTask* task = task_of(storage);
    if(!task->cpu_clock_valid || task->exited) return task->last_runtime;
    timespec used;
    if(clock_gettime(task->cpu_clock, &used) != 0) return task->last_runtime;
    uint64_t ns = uint64_t(used.tv_sec) * 1000000000ULL + uint64_t(used.tv_nsec);
    task->last_runtime = uint32_t(ns * (QUON_PORT_CORE_CLOCK_HZ / 1000000U) / 1000ULL);
    return task->last_runtime;
}

uint32_t quon_port_task_flags_set(QuonPortTask* storage, uint32_t flags) {
    PosixTask* task = task_of(storage);
    // Woken under the lock: once the lock is released the task may end and be deleted.
    std::lock_guard lock(task->mutex);
    task->flags |= flags;
    task->changes.fetch_add(1, std::memory_order_release);
    task->condition.notify_all();
    return task->flags;
}

uint32_t quon_port_task_flags_get(QuonPortTask* storage) {
    PosixTask* task = task_of(storage);
    std::lock_guard lock(task->mutex);
    return task->flags;
}

uint32_t quon_port_task_flags_clear(QuonPortTask* storage, uint32_t flags) {
    PosixTask* task = task_of(storage);
    std::lock_guard lock(task->mutex);
    uint32_t before = task->flags;
    task->flags &= ~flags;
    return before;
}

bool quon_port_task_flags_wait(uint32_t flags, bool all, bool no_clear, uint32_t timeout, uint32_t* word) {
    PosixTask* task = task_of(quon_port_task_current());
    const uint64_t deadline = quon_port_deadline(timeout);
    std::unique_lock lock(task->mutex);
    BlockedScope blocked;
    bool spun = false;
    while(true) {
        uint32_t present = task->flags & flags;
        bool satisfied = all ? (present == flags) : (present != 0);
        if(satisfied) {
            *word = task->flags;
            if(!no_clear) task->flags &= ~flags;
            return true;
        }
        if(timeout != 0 && !spun) {
            spun = true;
            if(spin_for_change(task->changes, task->changes.load(std::memory_order_relaxed), lock, deadline)) continue;
        }
        if(timeout == 0 || !wait_until_us(task->condition, lock, deadline)) {
            present = task->flags & flags;
            satisfied = all ? (present == flags) : (present != 0);
            if(!satisfied) return false;
        }
    }
}

void quon_port_task_notify_set(QuonPortTask* storage, uint32_t bits) {
    PosixTask* task = task_of(storage);
    std::lock_guard lock(task->mutex);
    task->notify |= bits;
    task->changes.fetch_add(1, std::memory_order_release);
    task->condition.notify_all();
}

uint32_t quon_port_task_notify_wait(uint32_t bits, uint32_t timeout) {
    PosixTask* task = task_of(quon_port_task_current());
    const uint64_t deadline = quon_port_deadline(timeout);
    std::unique_lock lock(task->mutex);
    BlockedScope blocked;
    bool spun = false;
    while((task->notify & bits) == 0) {
        if(timeout != 0 && !spun) {
            spun = true;
            if(spin_for_change(task->changes, task->changes.load(std::memory_order_relaxed), lock, deadline)) continue;
        }
        if(timeout == 0 || !wait_until_us(task->condition, lock, deadline)) {
            if((task->notify & bits) == 0) return 0;
        }
    }
    uint32_t word = task->notify;
    task->notify = 0;
    return word;
}

uint32_t quon_port_task_notify_take(QuonPortTask* storage) {
    PosixTask* task = task_of(storage);
    std::lock_guard lock(task->mutex);
    uint32_t word = task->notify;
    task->notify = 0;
    return word;
}

void quon_port_task_for_each(QuonPortTaskVisitor visitor, void* context) {
    quon_port_kernel_lock();
    for(PosixTask* task = registry_head; task; task = task->next) {
        visitor(reinterpret_cast<QuonPortTask*>(task), context);
    }
    quon_port_kernel_unlock();
}

size_t quon_port_task_count(void) {
    quon_port_kernel_lock();
    size_t count = registry_count;
    quon_port_kernel_unlock();
    return count;
}

void quon_port_yield(void) {
    sched_yield();
}

} // extern "C"
