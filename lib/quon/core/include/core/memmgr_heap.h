#pragma once

// The firmware heap: one contiguous region, a single address-ordered free list, 8-byte block
// headers, zero-filled allocations, per-thread tracing of the blocks a thread still holds.
// Exhaustion and misuse are crashes, never null results.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Allocation entry points of the firmware heap (the program's malloc family routes here when
/// the heap allocator object is linked). `memmgr_heap_malloc` never returns null.
void* memmgr_heap_malloc(size_t size);
/// `alignment` must be a power of two; blocks aligned above 8 are freed with memmgr_heap_free.
void* memmgr_heap_malloc_aligned(size_t size, size_t alignment);
void memmgr_heap_free(void* pointer);
/// Always moves: allocates, copies what fits, frees the old block. Size 0 frees and returns null.
void* memmgr_heap_realloc(void* pointer, size_t size);
/// Bytes usable behind `pointer` (at least the requested size).
size_t memmgr_heap_usable_size(const void* pointer);

/// Starts tracing the blocks allocated by `thread_id`; tracing a thread twice is a check failure.
void memmgr_heap_enable_thread_trace(QuonThreadId thread_id);
/// Stops tracing and forgets the thread's blocks; a thread not traced is a check failure.
void memmgr_heap_disable_thread_trace(QuonThreadId thread_id);
/// Sum of the requested sizes of the traced thread's blocks still allocated, or SIZE_MAX when
/// the thread is not traced.
size_t memmgr_heap_get_thread_memory(QuonThreadId thread_id);

/// Largest free block, header included (computed with task switching suspended).
size_t memmgr_heap_get_max_free_block(void);
/// Prints "A %p S %lu\r\n" per free block, in address order, to the calling thread's stdout.
void memmgr_heap_printf_free_blocks(void);

#ifdef __cplusplus
}

namespace quon {

/// One heap on one region. The firmware uses a single instance on the board's region; tests
/// build their own on a buffer. Every operation takes the kernel lock (task switching
/// suspended), so an instance is safe to share between threads but never usable from
/// interrupt context. The object is constant-initialisable and trivially destructible so the
/// global instance works before static constructors and after static destructors.
class MemmgrHeap {
public:
    constexpr MemmgrHeap() = default;

    /// Takes `size` bytes at `start` (trimmed to 8-byte alignment) as one free block.
    void init(void* start, size_t size);
    /// Releases the trace dictionaries (test instances; the global heap lives for ever).
    void deinit();
    bool is_initialized() const { return base_ != nullptr; }

    void* alloc(size_t size);
    void* alloc_aligned(size_t size, size_t alignment);
    void free(void* pointer);
    /// Allocates a new block, copies the old payload up to the new size, frees the old block.
    /// Size 0 frees `pointer` and returns null.
    void* realloc(void* pointer, size_t size);
    size_t usable_size(const void* pointer);

    size_t get_total() const { return total_; }
    size_t get_free() const { return free_; }
    size_t get_minimum_free() const { return minimum_free_; }
    size_t get_max_free_block();

    typedef void (*FreeBlockVisitor)(void* address, size_t size, void* context);
    /// Visits the free blocks in address order. The visitor may allocate: the walk is done in
    /// chunks taken under the lock and visited outside it.
    void for_each_free_block(FreeBlockVisitor visitor, void* context);

    void trace_enable(QuonThreadId thread_id);
    void trace_disable(QuonThreadId thread_id);
    size_t trace_get(QuonThreadId thread_id);

private:
    struct BlockHeader;
    struct Trace;

    BlockHeader* header_at(uint32_t offset) const;
    uint32_t offset_of(const BlockHeader* header) const;
    // Header of an allocated block, following the marker of an over-aligned block; crashes
    // when `pointer` is not an allocated block of this heap.
    BlockHeader* allocated_header(const void* pointer) const;
    void* take_block(size_t size, size_t requested);
    void release_block(BlockHeader* header);
    void trace_record(void* block, size_t requested);
    void trace_forget(void* block);
    // Heap of the firmware only: the board region is attached on the first operation.
    void attach_region_if_needed();

    uint8_t* base_ = nullptr;
    size_t total_ = 0;
    size_t free_ = 0;
    size_t minimum_free_ = 0;
    uint32_t first_free_ = 0;
    bool use_board_region_ = false;
    // Nesting depth of the trace's own work: its dictionaries allocate from this very heap
    // when it is the program's allocator, and those allocations must not be traced.
    uint32_t trace_depth_ = 0;
    Trace* trace_ = nullptr;

    friend MemmgrHeap& memmgr_heap_global();
};

/// The firmware heap on the board's region.
MemmgrHeap& memmgr_heap_global();

} // namespace quon

#endif
