/*
 * Mutex owned by the acquiring thread, normal or recursive. Acquire and release come in pairs, and
 * the owner can be read from interrupts.
 */
#pragma once

// Mutex: owned lock, normal or recursive.

#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

// Recursive lets the owner acquire again while it already holds the mutex.
typedef enum {
    QuonMutexTypeNormal = 0,
    QuonMutexTypeRecursive = 1,
} QuonMutexType;

typedef struct QuonMutex QuonMutex;

QuonMutex* quon_mutex_alloc(QuonMutexType type);
void quon_mutex_free(QuonMutex* mutex);
QuonStatus quon_mutex_acquire(QuonMutex* mutex, uint32_t timeout);
QuonStatus quon_mutex_release(QuonMutex* mutex);
/// Callable from interrupts.
QuonThreadId quon_mutex_get_owner(QuonMutex* mutex);

#ifdef __cplusplus
}
#endif
