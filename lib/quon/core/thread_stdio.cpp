// Per-thread standard output (line buffered, redirectable) and standard input (with an unread
// buffer), and the routing of the C library's standard output through them.

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include "thread_i.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Capacity grows geometrically from 64 by doubling until it fits. Example: 0 capacity with 100
// needed gives 64, then 128. realloc keeps the existing bytes, and a failed allocation fails the
// check.
void grow(char** buffer, size_t* capacity, size_t needed) {
    if(needed <= *capacity) return;
    size_t capacity_new = *capacity ? *capacity * 2 : 64;
    while(capacity_new < needed) capacity_new *= 2;
    *buffer = static_cast<char*>(realloc(*buffer, capacity_new));
    quon_check(*buffer);
    *capacity = capacity_new;
}

// Output goes to the thread's redirect callback if one is set, otherwise to the log transmitter.
void write_out(QuonThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        quon_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

// Size is reset but the buffer and its capacity are kept for reuse. It always returns 0.
int32_t flush_thread(QuonThread* thread) {
    if(thread->output.size > 0) {
        write_out(thread, thread->output.buffer, thread->output.size);
        thread->output.size = 0;
    }
    return 0;
}

// Fails the check when the caller is not a QuonThread.
QuonThread* current_thread_checked() {
    QuonThread* thread = quon_thread_get_current();
    quon_check(thread);
    return thread;
}

// Write hook of the routed C standard output. Runs in the writing thread.
void routed_stdout_write(const char* data, size_t size) {
    // Interrupt handlers and tasks that are not QuonThreads bypass the line buffer and write
    // straight to the port console.
    if(!quon_port_in_isr() && quon_thread_get_current()) {
        quon_thread_stdout_write(data, size);
        return;
    }
    quon_port_console_write(data, size);
}

} // namespace

extern "C" {

// Flushing first sends bytes buffered before the switch to the old destination.
void quon_thread_set_stdout_callback(QuonThreadStdoutWriteCallback callback, void* context) {
    QuonThread* thread = current_thread_checked();
    flush_thread(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

QuonThreadStdoutWriteCallback quon_thread_get_stdout_callback(void) {
    return current_thread_checked()->output.write_callback;
}

size_t quon_thread_stdout_write(const char* data, size_t size) {
    // While interrupts are active or masked, no thread is used, so bytes skip the buffer.
    QuonThread* thread = quon_kernel_is_irq_or_masked() ? nullptr : quon_thread_get_current();
    if(!thread) {
        // Tasks that are not QuonThreads have no buffer: their bytes go out as they come.
        if(data && size) quon_log_tx(reinterpret_cast<const uint8_t*>(data), size);
        return size;
    }
    // An empty or null write acts as a flush and returns 0.
    if(size == 0 || data == nullptr) return size_t(flush_thread(thread));
    // A lone "\n" completes the pending line in one write; a longer chunk that ends a line goes
    // out as it is, after whatever was pending.
    if(data[size - 1] == '\n' && size > 1) {
        // A whole line (or lines): pending bytes first, then the chunk in one write.
        flush_thread(thread);
        write_out(thread, data, size);
    } else {
        for(size_t i = 0; i < size; i++) {
            grow(&thread->output.buffer, &thread->output.capacity, thread->output.size + 1);
            thread->output.buffer[thread->output.size++] = data[i];
            if(data[i] == '\n') flush_thread(thread);
        }
    }
    return size;
}

int32_t quon_thread_stdout_flush(void) {
    QuonThread* thread = quon_thread_get_current();
    if(!thread) return 0;
    return flush_thread(thread);
}

void quon_thread_set_stdin_callback(QuonThreadStdinReadCallback callback, void* context) {
    QuonThread* thread = current_thread_checked();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

QuonThreadStdinReadCallback quon_thread_get_stdin_callback(void) {
    return current_thread_checked()->input.read_callback;
}

// Unread bytes are served first and the callback fills the rest. Example: a size of 10 with 4
// unread bytes copies 4 and asks the callback for 6. Without a callback, only unread bytes are
// returned.
size_t quon_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    QuonThread* thread = current_thread_checked();
    QuonThreadStdin& input = thread->input;
    size_t taken = size < input.size ? size : input.size;
    if(taken > 0) {
        memcpy(buffer, input.unread_buffer, taken);
        memmove(input.unread_buffer, input.unread_buffer + taken, input.size - taken);
        input.size -= taken;
    }
    if(input.read_callback) {
        taken += input.read_callback(buffer + taken, size - taken, QuonWait(timeout), input.context);
    }
    return taken;
}

// New bytes go in front of older unread ones, so unreading "b" and then "a" makes the next read
// return "ab".
void quon_thread_stdin_unread(const char* buffer, size_t size) {
    QuonThread* thread = current_thread_checked();
    QuonThreadStdin& input = thread->input;
    grow(&input.unread_buffer, &input.capacity, input.size + size);
    memmove(input.unread_buffer + size, input.unread_buffer, input.size);
    memcpy(input.unread_buffer, buffer, size);
    input.size += size;
}

void quon_thread_stdio_route(void) {
    quon_check(quon_port_stdout_route(routed_stdout_write));
}

int quon_printf(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    if(length < 0) return length;
    // Fits when length is at most 255 (one byte left for the NUL). Longer output is formatted a
    // second time into a heap buffer of length+1, with va_start again because the first pass used
    // up the arguments.
    if(size_t(length) < sizeof(small)) {
        quon_thread_stdout_write(small, size_t(length));
        return length;
    }
    char* large = static_cast<char*>(malloc(size_t(length) + 1));
    va_start(args, format);
    vsnprintf(large, size_t(length) + 1, format, args);
    va_end(args);
    quon_thread_stdout_write(large, size_t(length));
    free(large);
    return length;
}

int quon_puts(const char* text) {
    quon_check(text);
    // The text usually stays pending, and the lone "\n" that follows completes the line in one
    // write. It returns 1 rather than a count.
    quon_thread_stdout_write(text, strlen(text));
    quon_thread_stdout_write("\n", 1);
    return 1;
}

int quon_putchar(int c) {
    // The value is cut to a char for output, but c is returned unchanged.
    const char byte = char(c);
    quon_thread_stdout_write(&byte, 1);
    return c;
}

} // extern "C"
