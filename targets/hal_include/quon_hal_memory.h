#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size;
} QuonHalMemoryRegion;

typedef enum {
    QuonHalMemoryHeapTrackModeNone = 0,
    QuonHalMemoryHeapTrackModeTree = 1,
    QuonHalMemoryHeapTrackModeAll = 2,
} QuonHalMemoryHeapTrackMode;

/// The single heap region (index 0; any other index is a check failure).
const QuonHalMemoryRegion* quon_hal_memory_get_region(size_t index);
/// No extra memory pool on this board: null and 0.
void* quon_hal_memory_alloc(size_t size);
size_t quon_hal_memory_get_free(void);
size_t quon_hal_memory_max_pool_block(void);
QuonHalMemoryHeapTrackMode quon_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
