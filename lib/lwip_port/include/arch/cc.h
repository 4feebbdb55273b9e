#pragma once

// Compiler and platform definitions of lwIP for the host build on the core runtime.

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/time.h>

#ifndef BYTE_ORDER
#define BYTE_ORDER LITTLE_ENDIAN
#endif
#define LWIP_ERRNO_STDINCLUDE 1
#define LWIP_RAND() ((u32_t)rand())

#ifdef __cplusplus
extern "C" {
#endif
/// Formats one piece of the stack's debug text into the log (debug level, tag "LwipGlue").
void lwip_port_diag(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// A failed stack assertion stops the system with a crash report.
void lwip_port_assert(const char* message, const char* file, int line) __attribute__((noreturn));
#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        lwip_port_diag x;     \
    } while(0)
#define LWIP_PLATFORM_ASSERT(x) lwip_port_assert(x, __FILE__, __LINE__)
