#pragma once

// Internal: the thread object, shared by the thread, its standard I/O and the thread list.

#include <core/port/quon_port.h>
#include <core/thread.h>

#include <atomic>

struct QuonThreadStdout {
    QuonThreadStdoutWriteCallback write_callback;
    char* buffer; // pending line
    size_t size;
    size_t capacity;
    void* context;
};

struct QuonThreadStdin {
    QuonThreadStdinReadCallback read_callback;
    char* unread_buffer;
    size_t size;
    size_t capacity;
    void* context;
};

struct QuonThread {
    // First, so the thread and its task share one address (the thread id).
    QuonPortTask container;
    std::atomic<QuonThreadState> state;
    int32_t ret;
    QuonThreadCallback callback;
    void* context;
    QuonThreadStateCallback state_callback;
    void* state_context;
    // Set by the thread itself while others may signal it.
    std::atomic<QuonThreadSignalCallback> signal_callback;
    std::atomic<void*> signal_context;
    char* name;
    char* appid;
    QuonThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    QuonThreadStdout output;
    QuonThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

/// The thread object behind an id, or null for tasks that are not QuonThreads.
QuonThread* quon_thread_from_id(QuonThreadId thread_id);

/// Logs that the thread `name` used `used` bytes of stack, more than its configured `size`,
/// the first time a thread of that name is reported. Callers look at each task once
/// (quon_port_task_take_stack_overrun).
void quon_thread_warn_stack_overrun(const char* name, size_t used, size_t size);
