// The toolkit's hooks on the core runtime: global lock, tick, delay, log routing and the
// operating-system port (threads, mutexes, synchronisation objects).

#include <gui_addons/gui_port.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/mutex.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// --- Global lock, tick, delay, log -------------------------------------------------------------

QuonMutex* global_lock() {
    static QuonMutex* mutex = quon_mutex_alloc(QuonMutexTypeNormal);
    return mutex;
}

void lock(void*) {
    quon_check(quon_mutex_acquire(global_lock(), QuonWaitForever) == QuonStatusOk);
}

void unlock(void*) {
    quon_check(quon_mutex_release(global_lock()) == QuonStatusOk);
}

bool lock_timeout(uint32_t ms, void*) {
    return quon_mutex_acquire(global_lock(), ms) == QuonStatusOk;
}

uint32_t tick_get(void*) {
    return quon_get_tick();
}

void delay(uint32_t ms, void*) {
    quon_delay_ms(ms);
}

void log_line(ui_log_level_t level, const char* line, void*) {
    // The toolkit's lines end with a newline; the system log adds its own line end.
    size_t length = strlen(line);
    if(length > 0 && line[length - 1] == '\n') length--;
    quon_log_print_format(gui_port_log_level(level), GUI_LOG_TAG, "%.*s", static_cast<int>(length), line);
}

// --- Threads -------------------------------------------------------------------------------------

struct ThreadStart {
    void (*entry)(void* arg);
    void* arg;
};

int32_t thread_body(void* context) {
    ThreadStart start = *static_cast<ThreadStart*>(context);
    delete static_cast<ThreadStart*>(context);
    start.entry(start.arg);
    return 0;
}

void* thread_create(const char* name, ui_thread_prio_t prio, uint32_t stack_size, void (*entry)(void* arg), void* arg,
                    void*) {
    quon_check(entry);
    // Toolkit threads live as long as the program: they are never deleted from outside.
    QuonThread* thread = quon_thread_alloc_ex(name, stack_size, thread_body, new ThreadStart{entry, arg});
    quon_thread_set_priority(thread, gui_port_thread_priority(prio));
    quon_thread_start(thread);
    return thread;
}

// --- Mutexes -------------------------------------------------------------------------------------

void* mutex_create(void*) {
    return quon_mutex_alloc(QuonMutexTypeNormal);
}

void mutex_lock(void* mutex, void*) {
    quon_check(quon_mutex_acquire(static_cast<QuonMutex*>(mutex), QuonWaitForever) == QuonStatusOk);
}

void mutex_unlock(void* mutex, void*) {
    quon_check(quon_mutex_release(static_cast<QuonMutex*>(mutex)) == QuonStatusOk);
}

void mutex_delete(void* mutex, void*) {
    quon_mutex_free(static_cast<QuonMutex*>(mutex));
}

// --- Synchronisation objects: a pending flag plus thread notification bit 0 --------------------

constexpr uint32_t kSyncFlag = 1U << 0;

struct Sync {
    QuonMutex* mutex;
    bool pending;
    QuonThreadId waiter;
};

void* sync_create(void*) {
    return new Sync{quon_mutex_alloc(QuonMutexTypeNormal), false, nullptr};
}

void sync_wait(void* object, void*) {
    Sync* sync = static_cast<Sync*>(object);
    quon_check(quon_mutex_acquire(sync->mutex, QuonWaitForever) == QuonStatusOk);
    if(sync->pending) {
        sync->pending = false;
        quon_mutex_release(sync->mutex);
        return;
    }
    quon_check(sync->waiter == nullptr); // one waiter per object
    sync->waiter = quon_thread_get_current_id();
    quon_mutex_release(sync->mutex);
    // A signal between the release and this wait has already set the bit: no wake-up is lost.
    // The signal cleared `waiter`.
    quon_thread_flags_wait(kSyncFlag, QuonWaitOptionAny, QuonWaitForever);
}

void sync_signal(void* object, void*) {
    Sync* sync = static_cast<Sync*>(object);
    quon_check(quon_mutex_acquire(sync->mutex, QuonWaitForever) == QuonStatusOk);
    QuonThreadId waiter = sync->waiter;
    if(waiter) {
        // Cleared here, so a second signal before the waiter runs stays pending.
        sync->waiter = nullptr;
        quon_thread_flags_set(waiter, kSyncFlag);
    } else {
        sync->pending = true;
    }
    quon_mutex_release(sync->mutex);
}

void sync_delete(void* object, void*) {
    Sync* sync = static_cast<Sync*>(object);
    quon_mutex_free(sync->mutex);
    delete sync;
}

} // namespace

extern "C" {

QuonThreadPriority gui_port_thread_priority(ui_thread_prio_t priority) {
    switch(priority) {
    case UI_THREAD_PRIO_LOWEST: return QuonThreadPriorityLowest;
    case UI_THREAD_PRIO_LOW: return QuonThreadPriorityLow;
    case UI_THREAD_PRIO_NORMAL: return QuonThreadPriorityNormal;
    case UI_THREAD_PRIO_HIGH: return QuonThreadPriorityHigh;
    case UI_THREAD_PRIO_HIGHEST: return QuonThreadPriorityHighest;
    }
    quon_crash("Gui: thread priority out of range");
}

QuonLogLevel gui_port_log_level(ui_log_level_t level) {
    switch(level) {
    case UI_LOG_INFO: return QuonLogLevelInfo;
    case UI_LOG_WARN: return QuonLogLevelWarn;
    case UI_LOG_ERROR: return QuonLogLevelError;
    default: return QuonLogLevelDebug;
    }
}

void gui_port_hooks_init(ui_hooks_t* hooks) {
    quon_check(hooks);
    std::memset(hooks, 0, sizeof(*hooks));
    global_lock(); // made now, not on first use from two threads at once
    hooks->lock = lock;
    hooks->unlock = unlock;
    hooks->lock_timeout = lock_timeout;
    hooks->tick_get = tick_get;
    hooks->delay = delay;
    hooks->log = log_line;
    hooks->thread_create = thread_create;
    hooks->mutex_create = mutex_create;
    hooks->mutex_lock = mutex_lock;
    hooks->mutex_unlock = mutex_unlock;
    hooks->mutex_delete = mutex_delete;
    hooks->sync_create = sync_create;
    hooks->sync_wait = sync_wait;
    hooks->sync_signal = sync_signal;
    hooks->sync_delete = sync_delete;
}
}
