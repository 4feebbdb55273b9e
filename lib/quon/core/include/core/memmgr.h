#pragma once

// Memory figures of the firmware heap and the never-freed pool. Allocation itself goes through
// the standard malloc family, which the firmware routes to its heap (memmgr_heap.h).

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Free bytes of the heap, block headers included.
size_t memmgr_get_free_heap(void);
/// Size of the heap region.
size_t memmgr_get_total_heap(void);
/// Lowest value the free bytes have ever reached.
size_t memmgr_get_minimum_free_heap(void);

/// Memory for objects that live for ever (service threads, the scheduler's own tasks). The
/// board has no separate pool, so this is a heap allocation that is never freed.
void* memmgr_alloc_from_pool(size_t size);
/// Free bytes and largest block of the board's pool: 0, there is none.
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

#ifdef __cplusplus
}
#endif
