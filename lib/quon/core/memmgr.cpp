#include <core/memmgr.h>

#include <core/check.h>
#include <core/memmgr_heap.h>

#include <cstdlib>

namespace {

// The figures attach the board region first, so they are meaningful before the first
// allocation too.
quon::MemmgrHeap& heap_with_region() {
    quon::MemmgrHeap& heap = quon::memmgr_heap_global();
    if(!heap.is_initialized()) heap.get_max_free_block();
    return heap;
}

} // namespace

extern "C" {

size_t memmgr_get_free_heap(void) {
    return heap_with_region().get_free();
}

size_t memmgr_get_total_heap(void) {
    return heap_with_region().get_total();
}

size_t memmgr_get_minimum_free_heap(void) {
    return heap_with_region().get_minimum_free();
}

void* memmgr_alloc_from_pool(size_t size) {
    // No board pool: served by the program's allocator (the firmware heap in the firmware).
    void* block = malloc(size);
    quon_check(block);
    return block;
}

size_t memmgr_pool_get_free(void) {
    return 0;
}

size_t memmgr_pool_get_max_block(void) {
    return 0;
}

} // extern "C"
