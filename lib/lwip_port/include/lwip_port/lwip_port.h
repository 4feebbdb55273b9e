#pragma once

// lwIP's port to the core runtime, as seen from outside the stack: the per-thread semaphore of
// the sequential API, and where the stack's debug text and assertions go. The stack's own
// configuration lives in lwipopts.h and arch/ (names lwIP looks for).

#ifdef __cplusplus
extern "C" {
#endif

struct QuonSemaphore;

/// The calling thread's semaphore for the sequential API (thread-local slot 0), allocated on
/// first need.
struct QuonSemaphore** lwip_port_thread_sem_get(void);
/// Gives the calling thread its semaphore; a thread that uses sockets calls this before its
/// first socket call.
void lwip_port_thread_sem_alloc(void);
/// Takes it away again.
void lwip_port_thread_sem_free(void);

/// Formats one piece of the stack's debug text into the log (debug level, tag "LwipGlue").
void lwip_port_diag(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// A failed stack assertion stops the system with a crash report.
void lwip_port_assert(const char* message, const char* file, int line) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
