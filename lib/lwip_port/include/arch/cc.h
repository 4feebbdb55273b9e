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

// Debian's patched socket layer takes these from its own port's headers; ours are lwIP's
// structures, which carry their length.
#define IP4ADDR_SOCKADDR_SET_LEN(sin) ((sin)->sin_len = sizeof(struct sockaddr_in))
#define IP6ADDR_SOCKADDR_SET_LEN(sin6) ((sin6)->sin6_len = sizeof(struct sockaddr_in6))
#define IPADDR_SOCKADDR_GET_LEN(addr) ((addr)->sa.sa_len)
