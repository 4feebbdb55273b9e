#pragma once

// Counting (or binary, with a maximum of 1) semaphore.

#include <core/common_defines.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuonSemaphore QuonSemaphore;

QuonSemaphore* quon_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void quon_semaphore_free(QuonSemaphore* semaphore);
/// Callable from interrupts (then `timeout` must be 0).
QuonStatus quon_semaphore_acquire(QuonSemaphore* semaphore, uint32_t timeout);
QuonStatus quon_semaphore_release(QuonSemaphore* semaphore);
uint32_t quon_semaphore_get_count(QuonSemaphore* semaphore);
uint32_t quon_semaphore_get_space(QuonSemaphore* semaphore);

#ifdef __cplusplus
}
#endif
