#pragma once

// Types shared by every module of the core runtime: status codes, wait times and options.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QuonStatusOk = 0,
    QuonStatusError = -1,
    QuonStatusErrorTimeout = -2,
    QuonStatusErrorResource = -3,
    QuonStatusErrorParameter = -4,
    QuonStatusErrorNoMemory = -5,
    QuonStatusErrorISR = -6,
    QuonStatusReserved = 0x7FFFFFFF,
} QuonStatus;

typedef enum {
    QuonWaitForever = 0xFFFFFFFFU,
} QuonWait;

typedef enum {
    QuonWaitOptionAny = 0x00000000U,
    QuonWaitOptionAll = 0x00000001U,
    QuonWaitOptionNoClear = 0x00000002U,
} QuonWaitOption;

/// Error bit of a flag word returned by the flag functions: negative status codes set it.
#define QUON_FLAG_ERROR 0x80000000U

#ifdef __cplusplus
}
#endif
