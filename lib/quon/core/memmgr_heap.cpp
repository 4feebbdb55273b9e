/*
 * A first-fit heap over one contiguous region, kept as a free list of 8-byte-headed blocks that is
 * ordered by address and linked by 32-bit offsets. Allocation takes the first free block that is
 * big enough, splits it when enough is left over, and marks it with the top size bit. Freeing puts
 * the block back in address order and merges it with an adjacent neighbour on either side. List
 * edits run under the kernel lock. Optional per-thread tracing keeps a map of live payloads, and
 * trace_depth_ stops that map's own heap traffic from being traced. The global instance attaches
 * its region on first use.
 */
#include <core/memmgr_heap.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/port/quon_port.h>
#include <core/thread.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

namespace quon {

namespace {

// Header of every block. The free-list link is a 32-bit offset from the start of the region
// rather than a pointer, so the header stays 8 bytes on a 64-bit host as on the 32-bit device.
constexpr uint32_t kAllocatedBit = 0x80000000U;
// Ends the free list. Offsets never reach it, because the region is capped at kRegionMax.
constexpr uint32_t kNoBlock = 0xFFFFFFFFU;
constexpr size_t kHeaderSize = 8;
// A free block is split only when the part left over is larger than this.
constexpr size_t kSplitThreshold = 16;
// A region above 2 GiB would collide with the allocated bit.
constexpr size_t kRegionMax = 0x7FFFFFF8U;

// Blocks aligned above 8 bytes are carved out of a larger block. When the aligned payload does
// not start at the block's payload, an 8-byte marker right before it tells `free` how far back
// the real header is. The marker's link field holds a value no real header has.
constexpr uint32_t kAlignedMarkerLink = 0xFFFFFFFEU;
// Set in a marker's size, with the allocated bit clear. A real allocated header has the allocated
// bit set and link kNoBlock, so the two cannot be confused.
constexpr uint32_t kAlignedMarkerBit = 0x40000000U;

struct KernelLock {
    KernelLock() { quon_kernel_lock(); }
    ~KernelLock() { quon_kernel_unlock(); }
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;
};

// Example: 13 becomes 16, and 16 stays 16.
size_t round_up_8(size_t value) {
    return (value + 7U) & ~static_cast<size_t>(7U);
}

void check_not_in_isr() {
    if(quon_kernel_is_irq_or_masked()) quon_crash("memmgt in ISR");
}

} // namespace

struct MemmgrHeap::BlockHeader {
    uint32_t next; // offset of the next free block, kNoBlock at the end and in allocated blocks
    uint32_t size; // whole block, header included; top bit set while allocated
};
static_assert(sizeof(uint32_t) * 2 == kHeaderSize);

// Blocks still held per traced thread: thread id -> (block payload -> requested size).
struct MemmgrHeap::Trace {
    std::unordered_map<QuonThreadId, std::unordered_map<void*, size_t>> threads;
};

MemmgrHeap::BlockHeader* MemmgrHeap::header_at(uint32_t offset) const {
    return reinterpret_cast<BlockHeader*>(base_ + offset);
}

uint32_t MemmgrHeap::offset_of(const BlockHeader* header) const {
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(header) - base_);
}

// May run only once per instance, since base_ must still be null. Example: start 0x1003 and size
// 100 align to 0x1008, leaving (100 - 5) & ~7 = 88 bytes as a single free block at offset 0.
void MemmgrHeap::init(void* start, size_t size) {
    quon_check(start && base_ == nullptr);
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);
    const uintptr_t aligned = (address + 7U) & ~static_cast<uintptr_t>(7U);
    quon_check(size > (aligned - address) + 2 * kHeaderSize);
    size = (size - (aligned - address)) & ~static_cast<size_t>(7U);
    if(size > kRegionMax) size = kRegionMax;

    base_ = reinterpret_cast<uint8_t*>(aligned);
    // Free memory is kept all-zero (payloads are cleared on free, absorbed headers on merge),
    // so a fresh block never carries stale bytes beyond what its owner asked for.
    memset(base_, 0, size);
    total_ = size;
    free_ = size;
    minimum_free_ = size;
    first_free_ = 0;
    BlockHeader* first = header_at(0);
    first->next = kNoBlock;
    first->size = static_cast<uint32_t>(size);
}

// Raising the depth keeps the trace hooks from reaching into the map while it is being deleted,
// for any frees that its destruction triggers.
void MemmgrHeap::deinit() {
    KernelLock lock;
    trace_depth_++;
    delete trace_;
    trace_ = nullptr;
    trace_depth_--;
}

// Only an instance marked use_board_region_, which is the global one, may attach lazily. Any other
// instance must already have had init called.
void MemmgrHeap::attach_region_if_needed() {
    if(base_) return;
    quon_check(use_board_region_);
    void* start = nullptr;
    size_t size = 0;
    quon_port_heap_region(&start, &size);
    init(start, size);
}

// The earlier size check keeps `wanted` within 32 bits. Example: size 20 gives wanted =
// round_up_8(28) = 32. A 64-byte block splits into 32 + 32, and the rest takes the block's place
// in the list. A 40-byte block leaves 8, which is not above the threshold, so all 40 bytes are
// handed out. minimum_free_ tracks the low-water mark.
void* MemmgrHeap::take_block(size_t size, size_t requested) {
    if(size > kRegionMax) quon_crash("out of memory");
    const uint32_t wanted = static_cast<uint32_t>(round_up_8(size + kHeaderSize));

    uint32_t previous = kNoBlock;
    uint32_t current = first_free_;
    while(current != kNoBlock && header_at(current)->size < wanted) {
        previous = current;
        current = header_at(current)->next;
    }
    if(current == kNoBlock) quon_crash("out of memory");

    BlockHeader* block = header_at(current);
    uint32_t successor = block->next;
    if(block->size - wanted > kSplitThreshold) {
        BlockHeader* rest = header_at(current + wanted);
        rest->next = block->next;
        rest->size = block->size - wanted;
        block->size = wanted;
        successor = current + wanted;
    }
    if(previous == kNoBlock) {
        first_free_ = successor;
    } else {
        header_at(previous)->next = successor;
    }

    free_ -= block->size;
    if(free_ < minimum_free_) minimum_free_ = free_;
    block->size |= kAllocatedBit;
    block->next = kNoBlock;

    void* payload = block + 1;
    trace_record(payload, requested);
    return payload;
}

// Only the requested bytes are cleared. The rest of the block is already zero, because free memory
// is kept zero.
void* MemmgrHeap::alloc(size_t size) {
    if(size == 0) quon_crash("malloc(0)");
    check_not_in_isr();
    void* payload;
    {
        KernelLock lock;
        attach_region_if_needed();
        payload = take_block(size, size);
    }
    memset(payload, 0, size);
    return payload;
}

// Payloads are always 8-aligned, so alignments up to 8 need no extra room.
void* MemmgrHeap::alloc_aligned(size_t size, size_t alignment) {
    quon_check(alignment != 0 && (alignment & (alignment - 1)) == 0);
    if(alignment <= kHeaderSize) return alloc(size);
    if(size == 0) quon_crash("malloc(0)");
    check_not_in_isr();
    // Room for the worst placement: the payload is 8-aligned, so at most alignment - 8 bytes
    // are skipped, and the marker fits in the skipped part.
    if(size > kRegionMax) quon_crash("out of memory");
    // Example: alignment 32 and size 40 give a span of 64. If the payload sits 8 past a 32-byte
    // boundary, the aligned address is 24 bytes later, the marker fills the 8 bytes before it, and
    // 24 + 40 stays within the 64 bytes. Tracing records 40, not 64.
    const size_t span = size + alignment - kHeaderSize;
    void* payload;
    {
        KernelLock lock;
        attach_region_if_needed();
        payload = take_block(span, size);
    }
    memset(payload, 0, span);
    const uintptr_t address = reinterpret_cast<uintptr_t>(payload);
    const uintptr_t aligned = (address + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    if(aligned != address) {
        BlockHeader* marker = reinterpret_cast<BlockHeader*>(aligned - kHeaderSize);
        marker->next = kAlignedMarkerLink;
        marker->size = static_cast<uint32_t>(aligned - address) | kAlignedMarkerBit;
    }
    return reinterpret_cast<void*>(aligned);
}

// Checks that the pointer lies inside the region and is 8-aligned. It then follows a marker back
// to the real header, for example back 24 bytes when the marker's size is 24 with the marker bit,
// and checks that the header looks allocated and ends inside the region.
MemmgrHeap::BlockHeader* MemmgrHeap::allocated_header(const void* pointer) const {
    uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t low = reinterpret_cast<uintptr_t>(base_) + kHeaderSize;
    const uintptr_t high = reinterpret_cast<uintptr_t>(base_) + total_;
    quon_check(base_ && address >= low && address < high && (address & 7U) == 0);
    const BlockHeader* header = reinterpret_cast<const BlockHeader*>(address - kHeaderSize);
    if(header->next == kAlignedMarkerLink && (header->size & kAlignedMarkerBit) && !(header->size & kAllocatedBit)) {
        address -= header->size & ~kAlignedMarkerBit;
        quon_check(address >= low && (address & 7U) == 0);
        header = reinterpret_cast<const BlockHeader*>(address - kHeaderSize);
    }
    const uint32_t size = header->size & ~kAllocatedBit;
    quon_check((header->size & kAllocatedBit) && header->next == kNoBlock);
    quon_check(size >= 2 * kHeaderSize && offset_of(header) + size <= total_);
    return const_cast<BlockHeader*>(header);
}

// The payload is zeroed before the block is linked. A merged-away header is zeroed as well, so all
// free memory stays zero. Example: freeing offset 64 (size 32) next to free blocks at 96 and at 0
// (size 64) first absorbs 96 and is then absorbed by 0.
void MemmgrHeap::release_block(BlockHeader* header) {
    const uint32_t size = header->size & ~kAllocatedBit;
    const uint32_t offset = offset_of(header);
    header->size = size;
    free_ += size;
    trace_forget(header + 1);
    memset(header + 1, 0, size - kHeaderSize);

    uint32_t previous = kNoBlock;
    uint32_t next = first_free_;
    while(next != kNoBlock && next < offset) {
        previous = next;
        next = header_at(next)->next;
    }

    header->next = next;
    if(next != kNoBlock && offset + header->size == next) {
        BlockHeader* absorbed = header_at(next);
        header->size += absorbed->size;
        header->next = absorbed->next;
        memset(absorbed, 0, kHeaderSize);
    }
    if(previous == kNoBlock) {
        first_free_ = offset;
    } else {
        BlockHeader* before = header_at(previous);
        if(previous + before->size == offset) {
            before->size += header->size;
            before->next = header->next;
            memset(header, 0, kHeaderSize);
        } else {
            before->next = offset;
        }
    }
}

// A null pointer is ignored, as with the C library's free.
void MemmgrHeap::free(void* pointer) {
    if(pointer == nullptr) return;
    check_not_in_isr();
    KernelLock lock;
    release_block(allocated_header(pointer));
}

// Measured from the caller's pointer to the block's end. That includes the rounding slack and, for
// aligned blocks, excludes the skipped bytes.
size_t MemmgrHeap::usable_size(const void* pointer) {
    if(pointer == nullptr) return 0;
    KernelLock lock;
    const BlockHeader* header = allocated_header(pointer);
    const uint8_t* end = reinterpret_cast<const uint8_t*>(header) + (header->size & ~kAllocatedBit);
    return static_cast<size_t>(end - static_cast<const uint8_t*>(pointer));
}

// The data always moves, even when the block shrinks, and both blocks are held during the copy.
// The copy length is the smaller of the old usable size and the new size.
void* MemmgrHeap::realloc(void* pointer, size_t size) {
    if(size == 0) {
        free(pointer);
        return nullptr;
    }
    void* moved = alloc(size);
    if(pointer) {
        const size_t old_size = usable_size(pointer);
        memcpy(moved, pointer, old_size < size ? old_size : size);
        free(pointer);
    }
    return moved;
}

// Sizes include the header. This call attaches the region, which is how memmgr.cpp makes its
// figures meaningful before the first allocation.
size_t MemmgrHeap::get_max_free_block() {
    KernelLock lock;
    if(use_board_region_) attach_region_if_needed();
    size_t largest = 0;
    for(uint32_t offset = first_free_; base_ && offset != kNoBlock; offset = header_at(offset)->next) {
        if(header_at(offset)->size > largest) largest = header_at(offset)->size;
    }
    return largest;
}

// Copies up to 32 free blocks under the lock, then calls the visitor without it, so the visitor
// can print or allocate. Each later pass resumes after the last offset seen, which relies on the
// list's address order. Blocks that change between passes can be missed or show altered sizes.
void MemmgrHeap::for_each_free_block(FreeBlockVisitor visitor, void* context) {
    constexpr size_t kChunk = 32;
    struct Entry {
        uint32_t offset;
        uint32_t size;
    } chunk[kChunk];
    bool resume = false;
    uint32_t last = 0;
    for(;;) {
        size_t count = 0;
        {
            KernelLock lock;
            if(use_board_region_) attach_region_if_needed();
            if(!base_) return;
            // `continue` still advances `offset`, so this skips the blocks already visited without
            // stopping the walk.
            for(uint32_t offset = first_free_; offset != kNoBlock && count < kChunk; offset = header_at(offset)->next) {
                if(resume && offset <= last) continue;
                chunk[count++] = {offset, header_at(offset)->size};
            }
        }
        for(size_t i = 0; i < count; i++) visitor(header_at(chunk[i].offset), chunk[i].size, context);
        if(count < kChunk) return;
        resume = true;
        last = chunk[count - 1].offset;
    }
}

// Only threads registered through trace_enable are recorded. The empty check skips the hash lookup
// when no thread is traced.
void MemmgrHeap::trace_record(void* block, size_t requested) {
    if(trace_ == nullptr || trace_depth_ != 0 || trace_->threads.empty()) return;
    trace_depth_++;
    auto thread = trace_->threads.find(quon_thread_get_current_id());
    if(thread != trace_->threads.end()) thread->second.emplace(block, requested);
    trace_depth_--;
}

// A payload can be in only one thread's map, so the search stops at the first map that erased it.
void MemmgrHeap::trace_forget(void* block) {
    if(trace_ == nullptr || trace_depth_ != 0) return;
    // A block may be freed by another thread than the one that allocated it.
    trace_depth_++;
    for(auto& thread : trace_->threads) {
        if(thread.second.erase(block)) break;
    }
    trace_depth_--;
}

// Enabling the same thread twice fails the check.
void MemmgrHeap::trace_enable(QuonThreadId thread_id) {
    KernelLock lock;
    trace_depth_++;
    if(trace_ == nullptr) trace_ = new Trace();
    const bool added = trace_->threads.try_emplace(thread_id).second;
    trace_depth_--;
    quon_check(added);
}

void MemmgrHeap::trace_disable(QuonThreadId thread_id) {
    KernelLock lock;
    trace_depth_++;
    const bool removed = trace_ && trace_->threads.erase(thread_id) == 1;
    trace_depth_--;
    quon_check(removed);
}

// SIZE_MAX means the thread is not traced. The sum counts requested sizes, not block sizes.
size_t MemmgrHeap::trace_get(QuonThreadId thread_id) {
    KernelLock lock;
    if(trace_ == nullptr) return SIZE_MAX;
    auto thread = trace_->threads.find(thread_id);
    if(thread == trace_->threads.end()) return SIZE_MAX;
    size_t sum = 0;
    for(const auto& block : thread->second) sum += block.second;
    return sum;
}

// The lambda runs at compile time, so the only flag set before first use is use_board_region_.
MemmgrHeap& memmgr_heap_global() {
    // Constant-initialised: usable by the C library's earliest allocations, before any static
    // constructor has run, and never destroyed.
    static constinit MemmgrHeap heap = [] {
        MemmgrHeap board;
        board.use_board_region_ = true;
        return board;
    }();
    return heap;
}

} // namespace quon

using quon::memmgr_heap_global;

extern "C" {

void* memmgr_heap_malloc(size_t size) {
    return memmgr_heap_global().alloc(size);
}

void* memmgr_heap_malloc_aligned(size_t size, size_t alignment) {
    return memmgr_heap_global().alloc_aligned(size, alignment);
}

void memmgr_heap_free(void* pointer) {
    memmgr_heap_global().free(pointer);
}

void* memmgr_heap_realloc(void* pointer, size_t size) {
    return memmgr_heap_global().realloc(pointer, size);
}

size_t memmgr_heap_usable_size(const void* pointer) {
    return memmgr_heap_global().usable_size(pointer);
}

void memmgr_heap_enable_thread_trace(QuonThreadId thread_id) {
    memmgr_heap_global().trace_enable(thread_id);
}

void memmgr_heap_disable_thread_trace(QuonThreadId thread_id) {
    memmgr_heap_global().trace_disable(thread_id);
}

size_t memmgr_heap_get_thread_memory(QuonThreadId thread_id) {
    return memmgr_heap_global().trace_get(thread_id);
}

size_t memmgr_heap_get_max_free_block(void) {
    return memmgr_heap_global().get_max_free_block();
}

// Prints each free block's header address and whole size. The printing runs outside the kernel
// lock.
void memmgr_heap_printf_free_blocks(void) {
    memmgr_heap_global().for_each_free_block(
        [](void* address, size_t size, void*) {
            char line[64];
            const int length =
                snprintf(line, sizeof(line), "A %p S %lu\r\n", address, static_cast<unsigned long>(size));
            quon_thread_stdout_write(line, static_cast<size_t>(length));
        },
        nullptr);
}

} // extern "C"
