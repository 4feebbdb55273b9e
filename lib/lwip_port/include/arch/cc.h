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

#include <lwip_port/lwip_port.h>

#define LWIP_PLATFORM_DIAG(x)                                                                                          \
    do {                                                                                                               \
        lwip_port_diag x;                                                                                              \
    } while(0)
#define LWIP_PLATFORM_ASSERT(x) lwip_port_assert(x, __FILE__, __LINE__)
