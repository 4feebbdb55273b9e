#pragma once

// Checks for programming errors. A failed check never returns: it prints the crash report and
// halts the system.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Message codes the crash path resolves to its fixed texts.
#define QUON_CRASH_MESSAGE_ASSERT ((const char*)1)
#define QUON_CRASH_MESSAGE_CHECK ((const char*)2)

/// Prints the crash report with `message` (null: "Fatal Error") and halts. Never returns.
[[noreturn]] void __quon_crash_implementation(const char* message);

/// Extension point called while the crash report is printed. The built-in one prints
/// "No additional crash handler defined.\r\n"; a program may install its own.
void quon_crash_handler(void);
typedef void (*QuonCrashHandler)(void);
void quon_crash_set_handler(QuonCrashHandler handler);

#ifdef __cplusplus
}
#endif

#define quon_crash(message) __quon_crash_implementation(message)

#define quon_check(condition)                                                                                          \
    do {                                                                                                               \
        if(!(condition)) {                                                                                             \
            __quon_crash_implementation(QUON_CRASH_MESSAGE_CHECK);                                                     \
        }                                                                                                              \
    } while(0)

#define quon_assert(condition)                                                                                         \
    do {                                                                                                               \
        if(!(condition)) {                                                                                             \
            __quon_crash_implementation(QUON_CRASH_MESSAGE_ASSERT);                                                    \
        }                                                                                                              \
    } while(0)
