// Routes the C library's fatal exits into the crash report: abort() crashes with
// "AbortHandler", a failing assert() with the text of the failed expression.
//
// Linked into the firmware program only. Test programs must keep the C library's own abort:
// GoogleTest's death tests rely on it. The definitions are compiled only where
// QUON_LIBC_HOOKS is defined, so that picking this file up in a library by a source glob can
// never slip them into a test program.

#include <core/check.h>

#ifdef QUON_LIBC_HOOKS

extern "C" {

[[noreturn]] void abort(void) noexcept {
    quon_crash("AbortHandler");
}

[[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                const char* function) noexcept {
    (void)file;
    (void)line;
    (void)function;
    quon_crash(assertion);
}

} // extern "C"

#endif // QUON_LIBC_HOOKS
