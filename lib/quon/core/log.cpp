#include <core/log.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <core/port/quon_port.h>
#include <core/string.h>
#include <core/thread.h>

#include "log_i.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct LogHandlerNode {
    QuonLogHandler handler;
    LogHandlerNode* next;
};

struct LogState {
    // Read by every logging thread without the mutex.
    std::atomic<uint8_t> level{QuonLogLevelInfo};
    // Null until quon_log_init: formatted lines are dropped until then.
    QuonMutex* mutex = nullptr;
    // Newest handler first.
    LogHandlerNode* handlers = nullptr;
};

LogState log_state;

// Set once a crash report begins. On the device nothing but the crash path runs from then on;
// on the host the other threads go on, so each stops at its next log line instead and the
// report goes out whole.
std::atomic<bool> crash_halted{false};
thread_local bool crash_thread = false;

bool halted_for_caller() {
    return crash_halted.load(std::memory_order_acquire) && !crash_thread;
}

[[noreturn]] void stop_here() {
    for(;;) quon_port_sleep_ticks(UINT32_MAX - 1);
}

// Takes the log mutex for a thread's line or raw write. Once a crash has halted the system,
// a thread stops here instead, at the start of a line: a line it has begun still ends, so the
// crash report can follow it.
bool log_acquire(uint32_t timeout) {
    const bool nested = quon_mutex_get_owner(log_state.mutex) == quon_thread_get_current_id();
    if(!nested && halted_for_caller()) stop_here();
    if(quon_mutex_acquire(log_state.mutex, timeout) != QuonStatusOk) return false;
    if(!nested && halted_for_caller()) {
        quon_mutex_release(log_state.mutex);
        stop_here();
    }
    return true;
}

struct LogLevelName {
    const char* name;
    QuonLogLevel level;
};

constexpr LogLevelName log_level_names[] = {
    {"default", QuonLogLevelDefault}, {"none", QuonLogLevelNone}, {"error", QuonLogLevelError},
    {"warn", QuonLogLevelWarn},       {"info", QuonLogLevelInfo}, {"debug", QuonLogLevelDebug},
    {"trace", QuonLogLevelTrace},
};

struct LogLevelStyle {
    const char* letter;
    const char* colour;
};

LogLevelStyle log_level_style(QuonLogLevel level) {
    switch(level) {
    case QuonLogLevelError: return {"E", "\033[0;31m"};
    case QuonLogLevelWarn: return {"W", "\033[0;33m"};
    case QuonLogLevelInfo: return {"I", "\033[0;32m"};
    case QuonLogLevelDebug: return {"D", "\033[0;34m"};
    case QuonLogLevelTrace: return {"T", "\033[0;35m"};
    default: return {" ", "\033[0m"};
    }
}

void log_call_handlers(const uint8_t* data, size_t size) {
    for(LogHandlerNode* node = log_state.handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

// Handler list edits are serialised by the log mutex once it exists; before quon_log_init the
// system runs single-threaded.
struct LogListLock {
    LogListLock() {
        if(log_state.mutex) quon_check(quon_mutex_acquire(log_state.mutex, QuonWaitForever) == QuonStatusOk);
    }
    ~LogListLock() {
        if(log_state.mutex) quon_mutex_release(log_state.mutex);
    }
    LogListLock(const LogListLock&) = delete;
    LogListLock& operator=(const LogListLock&) = delete;
};

} // namespace

extern "C" {

void quon_log_init(void) {
    log_state.level = QuonLogLevelInfo;
    if(log_state.mutex == nullptr) log_state.mutex = quon_mutex_alloc(QuonMutexTypeRecursive);
    LogListLock lock;
    while(log_state.handlers) {
        LogHandlerNode* node = log_state.handlers;
        log_state.handlers = node->next;
        free(node);
    }
}

void quon_log_set_level(QuonLogLevel level) {
    quon_check(level <= QuonLogLevelTrace);
    log_state.level = static_cast<uint8_t>(level == QuonLogLevelDefault ? QuonLogLevelInfo : level);
}

QuonLogLevel quon_log_get_level(void) {
    return static_cast<QuonLogLevel>(log_state.level.load());
}

bool quon_log_level_to_string(QuonLogLevel level, const char** name) {
    quon_check(name);
    for(const LogLevelName& entry : log_level_names) {
        if(entry.level == level) {
            *name = entry.name;
            return true;
        }
    }
    return false;
}

bool quon_log_level_from_string(const char* name, QuonLogLevel* level) {
    quon_check(name && level);
    for(const LogLevelName& entry : log_level_names) {
        if(strcmp(entry.name, name) == 0) {
            *level = entry.level;
            return true;
        }
    }
    return false;
}

bool quon_log_add_handler(QuonLogHandler handler) {
    quon_check(handler.callback);
    LogListLock lock;
    for(LogHandlerNode* node = log_state.handlers; node; node = node->next) {
        if(node->handler.callback == handler.callback && node->handler.context == handler.context) return false;
    }
    LogHandlerNode* node = static_cast<LogHandlerNode*>(malloc(sizeof(LogHandlerNode)));
    quon_check(node);
    node->handler = handler;
    node->next = log_state.handlers;
    log_state.handlers = node;
    return true;
}

bool quon_log_remove_handler(QuonLogHandler handler) {
    LogListLock lock;
    for(LogHandlerNode** link = &log_state.handlers; *link; link = &(*link)->next) {
        LogHandlerNode* node = *link;
        if(node->handler.callback == handler.callback && node->handler.context == handler.context) {
            *link = node->next;
            free(node);
            return true;
        }
    }
    return false;
}

void quon_log_print_format(QuonLogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    quon_log_print_vformat(level, tag, format, args);
    va_end(args);
}

void quon_log_print_vformat(QuonLogLevel level, const char* tag, const char* format, va_list args) {
    if(level > log_state.level) return;
    if(log_state.mutex == nullptr) return;
    // Before the scheduler runs nobody else can hold the mutex for long; never wait then.
    const uint32_t timeout = quon_kernel_is_running() ? static_cast<uint32_t>(QuonWaitForever) : 0U;
    if(!log_acquire(timeout)) return;

    const LogLevelStyle style = log_level_style(level);
    QuonString* text = quon_string_alloc_printf("%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(quon_get_tick()),
                                                style.colour, style.letter, tag);
    quon_log_tx(reinterpret_cast<const uint8_t*>(quon_string_get_cstr(text)), quon_string_size(text));
    quon_string_vprintf(text, format, args);
    quon_log_tx(reinterpret_cast<const uint8_t*>(quon_string_get_cstr(text)), quon_string_size(text));
    quon_log_tx(reinterpret_cast<const uint8_t*>("\r\n"), 2);
    quon_string_free(text);

    quon_mutex_release(log_state.mutex);
}

void quon_log_puts(const char* text) {
    quon_check(text);
    quon_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void quon_log_putu32(uint32_t value) {
    char digits[16];
    const int length = snprintf(digits, sizeof(digits), "%lu", static_cast<unsigned long>(value));
    quon_log_tx(reinterpret_cast<const uint8_t*>(digits), static_cast<size_t>(length));
}

void quon_log_puthex32(uint32_t value) {
    char digits[16];
    const int length = snprintf(digits, sizeof(digits), "%lx", static_cast<unsigned long>(value));
    quon_log_tx(reinterpret_cast<const uint8_t*>(digits), static_cast<size_t>(length));
}

void quon_log_tx(const uint8_t* data, size_t size) {
    if(quon_kernel_is_irq_or_masked()) {
        // Interrupt context cannot wait: whoever holds the mutex is mid-line, so drop the bytes.
        // After a crash only the crash path writes.
        if(halted_for_caller()) return;
        if(log_state.mutex == nullptr || quon_mutex_get_owner(log_state.mutex) == nullptr) {
            log_call_handlers(data, size);
        }
        return;
    }
    if(log_state.mutex == nullptr) {
        log_call_handlers(data, size);
        return;
    }
    quon_check(log_acquire(QuonWaitForever));
    log_call_handlers(data, size);
    quon_mutex_release(log_state.mutex);
}

void quon_log_crash_begin(uint32_t timeout_ms) {
    crash_thread = true;
    crash_halted.store(true, std::memory_order_release);
    if(log_state.mutex == nullptr) return;
    // A line another thread has begun ends within moments on the host; the crashing thread's
    // own line never will (the report is then dropped, as on the device).
    const QuonThreadId self = quon_port_in_isr() ? nullptr : quon_thread_get_current_id();
    for(uint32_t waited = 0; waited < timeout_ms; waited++) {
        const QuonThreadId owner = quon_mutex_get_owner(log_state.mutex);
        if(owner == nullptr || owner == self) return;
        quon_port_sleep_ticks(1);
    }
}

} // extern "C"
