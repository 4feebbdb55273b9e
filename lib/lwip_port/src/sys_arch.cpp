// lwIP's system layer on the core runtime: protection by one recursive mutex, semaphores,
// mutexes, mailboxes, threads and the per-thread semaphore of the sequential API.

#include <lwip/err.h>
#include <lwip/opt.h>
#include <lwip/stats.h>
#include <lwip/sys.h>
#include <lwip_port/lwip_port.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/thread.h>

#include <cstdlib>

namespace {

// Created once by sys_init and used by sys_arch_protect and sys_arch_unprotect, so sys_init must
// run before either. The mutex is recursive, so a thread that already holds the protection can
// take it again without deadlocking.
QuonMutex* protect_mutex = nullptr;

// lwIP's waits use 0 for "no limit"; the core runtime has its own value for that.
uint32_t to_core_timeout(u32_t timeout_ms) {
    // For example, 0 becomes QuonWaitForever, and 30 becomes quon_ms_to_ticks(30).
    return timeout_ms == 0 ? QuonWaitForever : quon_ms_to_ticks(timeout_ms);
}

// Allocated per thread by sys_thread_new. It carries the lwIP function and its argument through
// the single context pointer the core runtime passes on, and thread_state_changed deletes it.
struct ThreadWrapper {
    lwip_thread_fn function;
    void* argument;
};

// When the lwIP function returns, the thread stops, and that stop is what triggers the cleanup in
// thread_state_changed.
int32_t thread_body(void* context) {
    auto* wrapper = static_cast<ThreadWrapper*>(context);
    wrapper->function(wrapper->argument);
    return 0;
}

// Threads the stack starts are owned by nobody: once the function returned and the thread
// has stopped, the thread and its wrapper go away.
void thread_state_changed(QuonThread* thread, QuonThreadState state, void* context) {
    // Every other state change is ignored, so the wrapper and thread are freed exactly once, at
    // the stop.
    if(state != QuonThreadStateStopped) return;
    delete static_cast<ThreadWrapper*>(context);
    quon_thread_free(thread);
}

} // namespace

extern "C" {

// The null guard keeps the existing mutex if sys_init is called again.
void sys_init(void) {
    if(protect_mutex == nullptr) protect_mutex = quon_mutex_alloc(QuonMutexTypeRecursive);
}

// The core runtime's tick count is returned as is, with no conversion.
u32_t sys_now(void) {
    return quon_get_tick();
}

// The returned level is a dummy. Nesting is counted by the recursive mutex itself, which is why
// sys_arch_unprotect ignores its argument.
sys_prot_t sys_arch_protect(void) {
    quon_check(quon_mutex_acquire(protect_mutex, QuonWaitForever) == QuonStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t) {
    quon_check(quon_mutex_release(protect_mutex) == QuonStatusOk);
}

// Mutexes

err_t sys_mutex_new(sys_mutex_t* mutex) {
    *mutex = quon_mutex_alloc(QuonMutexTypeNormal);
    return ERR_OK;
}

// The mutex is a normal, non-recursive one. A failed acquire or release crashes through
// quon_check.
void sys_mutex_lock(sys_mutex_t* mutex) {
    quon_check(quon_mutex_acquire(*mutex, QuonWaitForever) == QuonStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    quon_check(quon_mutex_release(*mutex) == QuonStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    quon_mutex_free(*mutex);
    *mutex = nullptr;
}

// Semaphores: binary, starting empty or full.

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    // A count above 1 crashes here. With a maximum of 1, a count of 0 creates an empty semaphore
    // and 1 a full one.
    quon_check(count <= 1);
    *sem = quon_semaphore_alloc(1, count);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    // Signalling a full binary semaphore leaves it full.
    quon_semaphore_release(*sem);
}

// Success returns 1, not the time waited. Any failure status, not only a timeout, becomes
// SYS_ARCH_TIMEOUT.
u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    const QuonStatus status = quon_semaphore_acquire(*sem, to_core_timeout(timeout));
    if(status == QuonStatusOk) return 1;
    return SYS_ARCH_TIMEOUT;
}

void sys_sem_free(sys_sem_t* sem) {
    quon_semaphore_free(*sem);
    *sem = nullptr;
}

// Mailboxes: queues of pointers.

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    // Each item is sizeof(void*) wide, and put and get receive the address of a pointer variable,
    // so the queue holds the pointer values themselves. A size of 0 or less crashes.
    quon_check(size > 0);
    *mbox = quon_message_queue_alloc(uint32_t(size), sizeof(void*));
    return ERR_OK;
}

// Blocks without limit until there is space.
void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    quon_check(quon_message_queue_put(*mbox, &msg, QuonWaitForever) == QuonStatusOk);
}

// A zero timeout fails at once when the queue is full, and each such drop is counted in
// lwip_stats.sys.mbox.err. With size 2 and two items queued, a third trypost returns ERR_MEM and
// raises the counter by one.
err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    if(quon_message_queue_put(*mbox, &msg, 0) == QuonStatusOk) return ERR_OK;
    SYS_STATS_INC(mbox.err);
    return ERR_MEM;
}

// Forwards to the ordinary non-blocking post.
err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

// Success returns 1. On timeout *msg is cleared, and a null msg lets the caller discard the item.
u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    void* item = nullptr;
    if(quon_message_queue_get(*mbox, &item, to_core_timeout(timeout)) == QuonStatusOk) {
        if(msg != nullptr) *msg = item;
        return 1;
    }
    if(msg != nullptr) *msg = nullptr;
    return SYS_ARCH_TIMEOUT;
}

// Unlike sys_arch_mbox_fetch, success returns 0 here, and an empty queue returns SYS_MBOX_EMPTY.
u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* item = nullptr;
    if(quon_message_queue_get(*mbox, &item, 0) == QuonStatusOk) {
        if(msg != nullptr) *msg = item;
        return 0;
    }
    if(msg != nullptr) *msg = nullptr;
    return SYS_MBOX_EMPTY;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    quon_message_queue_free(*mbox);
    *mbox = nullptr;
}

// Threads

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn function, void* arg, int stacksize, int) {
    // The unnamed last parameter, the priority, is not used. From here on, the wrapper belongs to
    // the thread.
    auto* wrapper = new ThreadWrapper{function, arg};
    QuonThread* thread = quon_thread_alloc_ex(name, uint32_t(stacksize), thread_body, wrapper);
    // The callback and its context are set before start, so a function that returns at once still
    // frees its wrapper.
    quon_thread_set_state_callback(thread, thread_state_changed);
    quon_thread_set_state_context(thread, wrapper);
    quon_thread_start(thread);
    return thread;
}

// Per-thread semaphore of the sequential API (thread-local slot 0).

QuonSemaphore** lwip_port_thread_sem_get(void) {
    // The semaphore is created lazily on first use. The function returns the address of the heap
    // slot, which holds the semaphore pointer, so it can serve as a sys_sem_t*.
    QuonThreadId self = quon_thread_get_current_id();
    auto* slot = static_cast<QuonSemaphore**>(quon_thread_local_storage_pointer_get(self, 0));
    if(slot == nullptr) {
        lwip_port_thread_sem_alloc();
        slot = static_cast<QuonSemaphore**>(quon_thread_local_storage_pointer_get(self, 0));
    }
    return slot;
}

void lwip_port_thread_sem_alloc(void) {
    QuonThreadId self = quon_thread_get_current_id();
    // If the slot is already set, nothing happens, so repeated allocations keep one semaphore per
    // thread.
    if(quon_thread_local_storage_pointer_get(self, 0) != nullptr) return;
    auto* slot = static_cast<QuonSemaphore**>(malloc(sizeof(QuonSemaphore*)));
    quon_check(slot);
    *slot = quon_semaphore_alloc(1, 0);
    quon_thread_local_storage_pointer_set(self, 0, slot);
}

void lwip_port_thread_sem_free(void) {
    QuonThreadId self = quon_thread_get_current_id();
    auto* slot = static_cast<QuonSemaphore**>(quon_thread_local_storage_pointer_get(self, 0));
    // An empty slot means it was already freed, so freeing twice does nothing.
    if(slot == nullptr) return;
    quon_semaphore_free(*slot);
    free(slot);
    // Clearing the slot makes the next get allocate a new semaphore.
    quon_thread_local_storage_pointer_set(self, 0, nullptr);
}

} // extern "C"
