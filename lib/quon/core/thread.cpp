// Threads: configuration, the state machine, the thread body, the reaper and the accessors
// by id. A QuonThread embeds its port task first, so the thread and its task share one id.

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/memmgr_heap.h>
#include <core/message_queue.h>

#include "thread_i.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#define TAG "QuonThread"

namespace {

constexpr size_t kFinishedQueueLength = 8;
// Stack depth is counted in 32-bit words of a 16-bit field: 65535 words at most.
constexpr size_t kMaxStackSize = 65535 * 4;
constexpr uint32_t kHeapSettleMs = 33;
// How often the reaper, while idle, looks for tasks that outgrew their configured stack.
constexpr uint32_t kStackCheckIntervalMs = 1000;

QuonMessageQueue* finished_queue = nullptr;
// Joiners wait here; the reaper notifies it after each thread it marks Stopped.
QuonPortMonitor* stopped_monitor = nullptr;

char* copy_text(const char* text) {
    return text ? strdup(text) : nullptr;
}

void set_state(QuonThread* thread, QuonThreadState state) {
    // Read the callback first: an owner that sees Stopped may free the thread at once.
    QuonThreadStateCallback callback = thread->state_callback;
    void* context = thread->state_context;
    thread->state = state;
    if(callback) callback(thread, state, context);
}

void check_stopped(const QuonThread* thread) {
    quon_check(thread);
    quon_check(thread->state == QuonThreadStateStopped);
}

QuonThread* thread_of_task(QuonPortTask* task) {
    return static_cast<QuonThread*>(quon_port_task_get_local(task, 1));
}

void thread_body(void* context) {
    auto* thread = static_cast<QuonThread*>(context);
    quon_check(thread);
    QuonPortTask* task = quon_port_task_current();
    quon_check(quon_port_task_get_local(task, 1) == nullptr);
    quon_port_task_set_local(task, 1, thread);

    quon_check(thread->state == QuonThreadStateStarting);
    set_state(thread, QuonThreadStateRunning);

    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) quon_crash("Service threads MUST NOT return");

    if(quon_port_task_take_stack_overrun(task)) {
        quon_thread_warn_stack_overrun(thread->name, quon_port_task_get_stack_used(task), thread->stack_size);
    }

    if(thread->heap_trace_enabled) {
        // Let the thread's last frees (from other threads it talked to) land first.
        quon_delay_ms(kHeapSettleMs);
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        quon_log_print_format(thread->heap_size ? QuonLogLevelError : QuonLogLevelInfo, TAG,
                              "%s allocation balance: %zu", thread->name ? thread->name : "Thread", thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    quon_check(thread->state == QuonThreadStateRunning);
    quon_thread_stdout_flush();
    set_state(thread, QuonThreadStateStopping);
    quon_check(quon_message_queue_put(finished_queue, &thread, QuonWaitForever) == QuonStatusOk);
    // The reaper deletes this task; it never comes back from here.
    quon_port_task_suspend_self();
    quon_crash("You are doing it wrong");
}

QuonThread* construct(void* memory) {
    auto* thread = new(memory) QuonThread{};
    thread->state = QuonThreadStateStopped;
    thread->priority = QuonThreadPriorityNormal;

    if(!quon_kernel_is_running()) {
        thread->appid = strdup("driver");
    } else {
        QuonThread* parent = quon_thread_get_current();
        thread->appid = strdup(parent && parent->appid ? parent->appid : "unknown");
    }

    QuonThread* parent = quon_kernel_is_irq_or_masked() ? nullptr : quon_thread_get_current();
    switch(quon_port_heap_track_mode()) {
    case QuonPortHeapTrackModeAll: thread->heap_trace_enabled = true; break;
    case QuonPortHeapTrackModeTree: thread->heap_trace_enabled = parent ? parent->heap_trace_enabled : false; break;
    default: thread->heap_trace_enabled = false; break;
    }
    return thread;
}

struct StackOverrun {
    std::string name;
    size_t used;
    size_t size;
};

void collect_stack_overrun(QuonPortTask* task, void* context) {
    if(!quon_port_task_take_stack_overrun(task)) return;
    const char* name = quon_thread_get_name(task);
    static_cast<std::vector<StackOverrun>*>(context)->push_back(
        {name ? name : "", quon_port_task_get_stack_used(task), quon_port_task_get_stack_size(task)});
}

// Warns about every task that has used more than its configured stack since the last look.
// The warnings are logged after the task registry is released: logging takes the log mutex,
// which must never be taken under the kernel lock.
void check_stacks() {
    std::vector<StackOverrun> overruns;
    quon_port_task_for_each(collect_stack_overrun, &overruns);
    for(const StackOverrun& overrun : overruns) {
        quon_thread_warn_stack_overrun(overrun.name.c_str(), overrun.used, overrun.size);
    }
}

} // namespace

void quon_thread_warn_stack_overrun(const char* name, size_t used, size_t size) {
    // Reported once per thread name: a thread started again and again (a shell command, a
    // session) has one stack budget, and one warning says it is too small. Guarded by the
    // kernel lock; never freed, like the table of names it mirrors.
    static std::vector<std::string>* reported = new std::vector<std::string>();
    const std::string key = name ? name : "";
    quon_kernel_lock();
    const bool first = std::find(reported->begin(), reported->end(), key) == reported->end();
    if(first) reported->push_back(key);
    quon_kernel_unlock();
    if(!first) return;
    QUON_LOG_W(TAG, "%s used %zu bytes of stack, more than its %zu: it would overflow on the device",
               name ? name : "Thread", used, size);
}

QuonThread* quon_thread_from_id(QuonThreadId thread_id) {
    if(!thread_id) return nullptr;
    auto* task = static_cast<QuonPortTask*>(thread_id);
    // A live task tells itself; an id that is no live task is a thread that is not running.
    if(quon_port_task_is_valid(task)) return thread_of_task(task);
    return static_cast<QuonThread*>(thread_id);
}

extern "C" {

void quon_thread_init(void) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_check(finished_queue == nullptr);
    finished_queue = quon_message_queue_alloc(kFinishedQueueLength, sizeof(QuonThread*));
    stopped_monitor = quon_port_monitor_alloc();
}

QuonThread* quon_thread_alloc(void) {
    return construct(malloc(sizeof(QuonThread)));
}

QuonThread* quon_thread_alloc_ex(const char* name, uint32_t stack_size, QuonThreadCallback callback, void* context) {
    QuonThread* thread = quon_thread_alloc();
    quon_thread_set_name(thread, name);
    quon_thread_set_stack_size(thread, stack_size);
    quon_thread_set_callback(thread, callback);
    quon_thread_set_context(thread, context);
    return thread;
}

QuonThread* quon_thread_alloc_service(const char* name, uint32_t stack_size, QuonThreadCallback callback,
                                      void* context) {
    // Services live for ever: their objects come from the never-freed pool.
    QuonThread* thread = construct(memmgr_alloc_from_pool(sizeof(QuonThread)));
    quon_thread_set_name(thread, name);
    quon_thread_set_stack_size(thread, stack_size);
    quon_thread_set_callback(thread, callback);
    quon_thread_set_context(thread, context);
    thread->is_service = true;
    return thread;
}

void quon_thread_free(QuonThread* thread) {
    quon_check(thread);
    quon_check(!thread->is_service);
    quon_check(thread->state == QuonThreadStateStopped);
    free(thread->name);
    free(thread->appid);
    free(thread->output.buffer);
    free(thread->input.unread_buffer);
    thread->~QuonThread();
    free(thread);
}

void quon_thread_set_name(QuonThread* thread, const char* name) {
    check_stopped(thread);
    free(thread->name);
    thread->name = copy_text(name);
}

void quon_thread_set_appid(QuonThread* thread, const char* appid) {
    check_stopped(thread);
    free(thread->appid);
    thread->appid = copy_text(appid);
}

void quon_thread_set_stack_size(QuonThread* thread, size_t stack_size) {
    check_stopped(thread);
    quon_check(!thread->is_service);
    quon_check(stack_size > 0);
    quon_check(stack_size % 4 == 0);
    quon_check(stack_size <= kMaxStackSize);
    // The host stack is mapped by the port when the task starts.
    thread->stack_size = stack_size;
}

void quon_thread_set_callback(QuonThread* thread, QuonThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void quon_thread_set_context(QuonThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void quon_thread_set_priority(QuonThread* thread, QuonThreadPriority priority) {
    check_stopped(thread);
    quon_check(uint32_t(priority) <= QuonThreadPriorityIsr);
    thread->priority = priority;
}

void quon_thread_set_state_callback(QuonThread* thread, QuonThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void quon_thread_set_state_context(QuonThread* thread, void* context) {
    check_stopped(thread);
    thread->state_context = context;
}

void quon_thread_enable_heap_trace(QuonThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = true;
}

void quon_thread_disable_heap_trace(QuonThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = false;
}

void quon_thread_set_signal_callback(QuonThread* thread, QuonThreadSignalCallback callback, void* context) {
    quon_check(thread);
    quon_check(thread->state == QuonThreadStateStopped || quon_thread_get_current() == thread);
    // Context first, so a signaller that sees the callback also sees its context.
    thread->signal_context = context;
    thread->signal_callback = callback;
}

QuonThreadSignalCallback quon_thread_get_signal_callback(const QuonThread* thread) {
    quon_check(thread);
    return thread->signal_callback;
}

void quon_thread_start(QuonThread* thread) {
    quon_check(thread);
    quon_check(thread->callback);
    quon_check(thread->state == QuonThreadStateStopped);
    quon_check(thread->stack_size > 0);
    set_state(thread, QuonThreadStateStarting);
    quon_port_task_create(&thread->container, thread->name, thread_body, thread, thread->stack_size, thread->priority);
}

bool quon_thread_join(QuonThread* thread) {
    quon_check(thread);
    quon_check(!thread->is_service);
    quon_check(quon_thread_get_current() != thread);
    // Stopped is set by the reaper only, after the task is gone; the reaper notifies the monitor
    // after setting it, so a state read under the monitor cannot miss the wake-up.
    if(thread->state == QuonThreadStateStopped) return true;
    quon_port_monitor_lock(stopped_monitor);
    while(thread->state != QuonThreadStateStopped) quon_port_monitor_wait(stopped_monitor, UINT64_MAX);
    quon_port_monitor_unlock(stopped_monitor);
    return true;
}

QuonThreadState quon_thread_get_state(QuonThread* thread) {
    quon_check(thread);
    return thread->state;
}

int32_t quon_thread_get_return_code(QuonThread* thread) {
    check_stopped(thread);
    return thread->ret;
}

QuonThreadId quon_thread_get_id(QuonThread* thread) {
    quon_check(thread);
    return thread;
}

size_t quon_thread_get_heap_size(QuonThread* thread) {
    quon_check(thread);
    return thread->heap_size;
}

bool quon_thread_signal(const QuonThread* thread, uint32_t signal, void* arg) {
    quon_check(thread);
    QuonThreadSignalCallback callback = thread->signal_callback;
    if(!callback) return false;
    return callback(signal, arg, thread->signal_context);
}

QuonThread* quon_thread_get_current(void) {
    QuonPortTask* task = quon_port_task_current();
    return task ? thread_of_task(task) : nullptr;
}

QuonThreadId quon_thread_get_current_id(void) {
    return quon_port_task_current();
}

void quon_thread_yield(void) {
    quon_check(!quon_kernel_is_irq_or_masked());
    quon_port_yield();
}

void quon_thread_set_current_priority(QuonThreadPriority priority) {
    quon_check(uint32_t(priority) <= QuonThreadPriorityIsr);
    QuonPortTask* task = quon_port_task_current();
    quon_check(task);
    quon_port_task_set_priority(task, priority);
    QuonThread* thread = thread_of_task(task);
    if(thread) thread->priority = priority;
}

QuonThreadPriority quon_thread_get_current_priority(void) {
    QuonPortTask* task = quon_port_task_current();
    quon_check(task);
    return QuonThreadPriority(quon_port_task_get_priority(task));
}

const char* quon_thread_get_name(QuonThreadId thread_id) {
    if(quon_port_in_isr() || !thread_id) return nullptr;
    QuonThread* thread = quon_thread_from_id(thread_id);
    if(thread) return thread->name;
    return quon_port_task_get_name(static_cast<QuonPortTask*>(thread_id));
}

const char* quon_thread_get_appid(QuonThreadId thread_id) {
    if(quon_port_in_isr() || !thread_id) return "system";
    QuonThread* thread = quon_thread_from_id(thread_id);
    if(!thread || !thread->appid) return "system";
    return thread->appid;
}

uint32_t quon_thread_get_stack_space(QuonThreadId thread_id) {
    if(quon_port_in_isr() || !thread_id) return 0;
    auto* task = static_cast<QuonPortTask*>(thread_id);
    if(!quon_port_task_is_valid(task)) return 0;
    // Measured against the configured stack, which is what the device has: the host stack is
    // larger, so a task can use more than configured here; it then has no space left.
    const size_t size = quon_port_task_get_stack_size(task);
    const size_t used = quon_port_task_get_stack_used(task);
    return used < size ? uint32_t(size - used) : 0;
}

uint32_t quon_thread_flags_set(QuonThreadId thread_id, uint32_t flags) {
    quon_check(thread_id);
    if(flags & QUON_FLAG_ERROR) return uint32_t(QuonStatusErrorParameter);
    auto* task = static_cast<QuonPortTask*>(thread_id);
    quon_check(quon_port_task_is_valid(task));
    return quon_port_task_flags_set(task, flags);
}

uint32_t quon_thread_flags_clear(uint32_t flags) {
    if(quon_port_in_isr()) return uint32_t(QuonStatusErrorISR);
    if(flags & QUON_FLAG_ERROR) return uint32_t(QuonStatusErrorParameter);
    return quon_port_task_flags_clear(quon_port_task_current(), flags);
}

uint32_t quon_thread_flags_get(void) {
    if(quon_port_in_isr()) return uint32_t(QuonStatusErrorISR);
    return quon_port_task_flags_get(quon_port_task_current());
}

uint32_t quon_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(quon_kernel_is_irq_or_masked()) return uint32_t(QuonStatusErrorISR);
    if(flags & QUON_FLAG_ERROR) return uint32_t(QuonStatusErrorParameter);
    uint32_t word = 0;
    const bool all = (options & QuonWaitOptionAll) != 0;
    const bool no_clear = (options & QuonWaitOptionNoClear) != 0;
    if(quon_port_task_flags_wait(flags, all, no_clear, timeout, &word)) return word;
    return uint32_t(timeout == 0 ? QuonStatusErrorResource : QuonStatusErrorTimeout);
}

void* quon_thread_local_storage_pointer_get(QuonThreadId thread_id, uint32_t index) {
    quon_check(index == 0);
    auto* task = static_cast<QuonPortTask*>(thread_id);
    quon_check(quon_port_task_is_valid(task));
    return quon_port_task_get_local(task, index);
}

void quon_thread_local_storage_pointer_set(QuonThreadId thread_id, uint32_t index, void* value) {
    quon_check(index == 0);
    auto* task = static_cast<QuonPortTask*>(thread_id);
    quon_check(quon_port_task_is_valid(task));
    quon_port_task_set_local(task, index, value);
}

void quon_thread_scrub(void) {
    while(true) {
        QuonThread* thread = nullptr;
        const QuonStatus status = quon_message_queue_get(finished_queue, &thread, kStackCheckIntervalMs);
        if(status == QuonStatusErrorTimeout) {
            // Nothing finished meanwhile: a good moment to look for stacks that grew too big.
            check_stacks();
            continue;
        }
        quon_check(status == QuonStatusOk);
        quon_check(thread);
        // The task must still be this thread's; clear the slot before the task goes away.
        quon_check(quon_port_task_get_local(&thread->container, 1) == thread);
        quon_port_task_set_local(&thread->container, 1, nullptr);
        quon_port_task_delete(&thread->container);
        // The owner may free the thread once it is Stopped: only the monitor is touched after.
        set_state(thread, QuonThreadStateStopped);
        quon_port_monitor_lock(stopped_monitor);
        quon_port_monitor_notify_all(stopped_monitor);
        quon_port_monitor_unlock(stopped_monitor);
    }
}

} // extern "C"
