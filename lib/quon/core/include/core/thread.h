#pragma once

// Threads: a scheduler task with a name, an application id, a state machine, a signal callback,
// per-thread standard output and input, and reclamation by the reaper.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QuonThreadStateStopped = 0,
    QuonThreadStateStopping = 1,
    QuonThreadStateStarting = 2,
    QuonThreadStateRunning = 3,
} QuonThreadState;

typedef enum {
    QuonThreadPriorityIdle = 0,
    QuonThreadPriorityInit = 4,
    QuonThreadPriorityLowest = 14,
    QuonThreadPriorityLow = 15,
    QuonThreadPriorityNormal = 16,
    QuonThreadPriorityHigh = 17,
    QuonThreadPriorityHighest = 18,
    QuonThreadPriorityIsr = 31,
} QuonThreadPriority;

typedef struct QuonThread QuonThread;
/// Identifies any task: a QuonThread's own address, or the port task of other tasks.
typedef void* QuonThreadId;

typedef int32_t (*QuonThreadCallback)(void* context);
typedef void (*QuonThreadStateCallback)(QuonThread* thread, QuonThreadState state, void* context);
typedef bool (*QuonThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*QuonThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*QuonThreadStdinReadCallback)(char* buffer, size_t size, QuonWait timeout, void* context);

/// Signal 0 asks a thread to exit.
#define QUON_THREAD_SIGNAL_EXIT 0U

/// Creates the finished-thread queue. Called once before the scheduler starts.
void quon_thread_init(void);

QuonThread* quon_thread_alloc(void);
QuonThread* quon_thread_alloc_ex(const char* name, uint32_t stack_size, QuonThreadCallback callback, void* context);
QuonThread* quon_thread_alloc_service(const char* name, uint32_t stack_size, QuonThreadCallback callback,
                                      void* context);
void quon_thread_free(QuonThread* thread);

void quon_thread_set_name(QuonThread* thread, const char* name);
void quon_thread_set_appid(QuonThread* thread, const char* appid);
void quon_thread_set_stack_size(QuonThread* thread, size_t stack_size);
void quon_thread_set_callback(QuonThread* thread, QuonThreadCallback callback);
void quon_thread_set_context(QuonThread* thread, void* context);
void quon_thread_set_priority(QuonThread* thread, QuonThreadPriority priority);
void quon_thread_set_state_callback(QuonThread* thread, QuonThreadStateCallback callback);
void quon_thread_set_state_context(QuonThread* thread, void* context);
void quon_thread_enable_heap_trace(QuonThread* thread);
void quon_thread_disable_heap_trace(QuonThread* thread);
void quon_thread_set_signal_callback(QuonThread* thread, QuonThreadSignalCallback callback, void* context);
QuonThreadSignalCallback quon_thread_get_signal_callback(const QuonThread* thread);

void quon_thread_start(QuonThread* thread);
bool quon_thread_join(QuonThread* thread);
QuonThreadState quon_thread_get_state(QuonThread* thread);
int32_t quon_thread_get_return_code(QuonThread* thread);
QuonThreadId quon_thread_get_id(QuonThread* thread);
/// Heap bytes the thread still held when it ended (heap tracing only).
size_t quon_thread_get_heap_size(QuonThread* thread);
bool quon_thread_signal(const QuonThread* thread, uint32_t signal, void* arg);

QuonThread* quon_thread_get_current(void);
QuonThreadId quon_thread_get_current_id(void);
void quon_thread_yield(void);
void quon_thread_set_current_priority(QuonThreadPriority priority);
QuonThreadPriority quon_thread_get_current_priority(void);

const char* quon_thread_get_name(QuonThreadId thread_id);
const char* quon_thread_get_appid(QuonThreadId thread_id);
uint32_t quon_thread_get_stack_space(QuonThreadId thread_id);

uint32_t quon_thread_flags_set(QuonThreadId thread_id, uint32_t flags);
uint32_t quon_thread_flags_clear(uint32_t flags);
uint32_t quon_thread_flags_get(void);
uint32_t quon_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

void* quon_thread_local_storage_pointer_get(QuonThreadId thread_id, uint32_t index);
void quon_thread_local_storage_pointer_set(QuonThreadId thread_id, uint32_t index, void* value);

/// Reaper: takes finished threads off the queue and reclaims their tasks. Never returns.
[[noreturn]] void quon_thread_scrub(void);

/* Standard I/O of the calling thread. */
void quon_thread_set_stdout_callback(QuonThreadStdoutWriteCallback callback, void* context);
QuonThreadStdoutWriteCallback quon_thread_get_stdout_callback(void);
size_t quon_thread_stdout_write(const char* data, size_t size);
int32_t quon_thread_stdout_flush(void);
void quon_thread_set_stdin_callback(QuonThreadStdinReadCallback callback, void* context);
QuonThreadStdinReadCallback quon_thread_get_stdin_callback(void);
size_t quon_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);
/// Pushes bytes back so the next read returns them first.
void quon_thread_stdin_unread(const char* buffer, size_t size);

/// Routes the C library's standard output (printf, puts, putchar, fwrite to stdout) through the
/// standard output of the calling thread. Called once by the program at start-up; threads that
/// are not QuonThreads keep writing to the host's standard output.
void quon_thread_stdio_route(void);

/// Formatted output through the calling thread's standard output.
int quon_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Writes `text` and "\n".
int quon_puts(const char* text);
int quon_putchar(int c);

#ifdef __cplusplus
}
#endif
