/*
 * Global logging with a single level. Each formatted line carries the tick, a level letter, a
 * colour and a tag, and is passed to every registered handler. The puts, putu32, puthex32 and tx
 * calls write raw pieces. Handlers are added and removed as callback and context pairs.
 */
#pragma once

// System log: one global level, lines with tick, level letter, colour and tag, fanned out to
// any number of output handlers.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ordered from quietest to most verbose. Default (0) is a separate value from None (1), which
// turns output off.
typedef enum {
    QuonLogLevelDefault = 0,
    QuonLogLevelNone = 1,
    QuonLogLevelError = 2,
    QuonLogLevelWarn = 3,
    QuonLogLevelInfo = 4,
    QuonLogLevelDebug = 5,
    QuonLogLevelTrace = 6,
} QuonLogLevel;

// Receives raw bytes and a length, not a NUL-terminated string.
typedef void (*QuonLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    QuonLogHandlerCallback callback;
    void* context;
} QuonLogHandler;

void quon_log_init(void);
void quon_log_set_level(QuonLogLevel level);
QuonLogLevel quon_log_get_level(void);
bool quon_log_level_to_string(QuonLogLevel level, const char** name);
bool quon_log_level_from_string(const char* name, QuonLogLevel* level);

bool quon_log_add_handler(QuonLogHandler handler);
bool quon_log_remove_handler(QuonLogHandler handler);

// The format attribute makes the compiler check `format` (argument 3) against the variadic
// arguments that start at argument 4.
void quon_log_print_format(QuonLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void quon_log_print_vformat(QuonLogLevel level, const char* tag, const char* format, va_list args);

void quon_log_puts(const char* text);
void quon_log_putu32(uint32_t value);
void quon_log_puthex32(uint32_t value);
void quon_log_tx(const uint8_t* data, size_t size);

// The GNU ##__VA_ARGS__ form drops the trailing comma, so a format without arguments compiles too.
#define QUON_LOG_E(tag, format, ...) quon_log_print_format(QuonLogLevelError, tag, format, ##__VA_ARGS__)
#define QUON_LOG_W(tag, format, ...) quon_log_print_format(QuonLogLevelWarn, tag, format, ##__VA_ARGS__)
#define QUON_LOG_I(tag, format, ...) quon_log_print_format(QuonLogLevelInfo, tag, format, ##__VA_ARGS__)
#define QUON_LOG_D(tag, format, ...) quon_log_print_format(QuonLogLevelDebug, tag, format, ##__VA_ARGS__)
#define QUON_LOG_T(tag, format, ...) quon_log_print_format(QuonLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
