/*
 * Unit tests of quon::MemmgrHeap on a 64 KiB buffer owned by each test, set up fresh in SetUp and
 * torn down in TearDown. The tests pin the block layout: an 8-byte header, sizes rounded up to 8,
 * first fit, and a split rule for holes. They also cover coalescing of free neighbours in address
 * order, memory that stays zeroed while free, realloc, aligned blocks, and the per-thread trace.
 * Death tests check the message each kind of misuse crashes with. The last two tests read the
 * untouched firmware heap through the C interface.
 */
#include "log_capture.h"

#include <core/memmgr.h>
#include <core/memmgr_heap.h>
#include <core/port/quon_port.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using quon::MemmgrHeap;

// 64 KiB is a multiple of 8, so the uint64_t vector covers the region exactly.
constexpr size_t kRegionSize = 64 * 1024;

bool all_zero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for(size_t i = 0; i < size; i++) {
        if(bytes[i]) return false;
    }
    return true;
}

struct FreeBlock {
    uintptr_t address;
    size_t size;
    bool operator==(const FreeBlock&) const = default;
};

// A heap on a buffer of the test: the program's own malloc stays the system one.
class HeapTest : public ::testing::Test {
protected:
    void SetUp() override { heap.init(region.data(), kRegionSize); }
    void TearDown() override { heap.deinit(); }

    // The listing is gathered through the callback's context pointer, in the order the heap
    // reports it. The tests below expect ascending addresses.
    std::vector<FreeBlock> free_blocks() {
        std::vector<FreeBlock> blocks;
        heap.for_each_free_block(
            [](void* address, size_t size, void* context) {
                static_cast<std::vector<FreeBlock>*>(context)->push_back({reinterpret_cast<uintptr_t>(address), size});
            },
            &blocks);
        return blocks;
    }

    uintptr_t base() const { return reinterpret_cast<uintptr_t>(region.data()); }

    // A uint64_t vector gives an 8-byte-aligned, zero-filled buffer. It is declared before heap,
    // so it exists when SetUp hands it over.
    std::vector<uint64_t> region = std::vector<uint64_t>(kRegionSize / 8);
    MemmgrHeap heap;
};

TEST_F(HeapTest, AllocationIsAlignedAndZeroedAgainAfterFree) {
    // The total is the whole region; headers only lower the free figure.
    EXPECT_EQ(heap.get_total(), kRegionSize);
    // alloc(1) takes a 16-byte block (1 + 8 rounded to 16), whose usable size is 8.
    auto* first = static_cast<uint8_t*>(heap.alloc(1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 8, 0U);
    EXPECT_EQ(first[0], 0);
    memset(first, 0xA5, heap.usable_size(first));
    heap.free(first);

    auto* second = static_cast<uint8_t*>(heap.alloc(1));
    // First fit hands the just-freed block back at the same address.
    EXPECT_EQ(second, first);
    EXPECT_TRUE(all_zero(second, heap.usable_size(second)));
    heap.free(second);
    EXPECT_EQ(heap.get_free(), kRegionSize);
}

TEST_F(HeapTest, FiguresFollowBlocksWithHeaders) {
    void* block = heap.alloc(100); // 100 + 8 rounded up to 112
    EXPECT_EQ(heap.get_free(), kRegionSize - 112);
    // The usable size is the 112-byte block minus its 8-byte header.
    EXPECT_EQ(heap.usable_size(block), 104U);
    void* other = heap.alloc(1000);
    const size_t low = heap.get_free();
    heap.free(other);
    heap.free(block);
    EXPECT_EQ(heap.get_free(), kRegionSize);
    // The watermark stays at the low point reached while both blocks were held.
    EXPECT_EQ(heap.get_minimum_free(), low);
    // The largest free block is the whole region again, which shows the two freed blocks merged
    // back.
    EXPECT_EQ(heap.get_max_free_block(), kRegionSize);
}

// A 64-byte free hole between two allocated blocks, then one request into it.
struct SplitCase {
    size_t request;
    size_t consumed; // bytes taken from the hole
};

class HeapSplitTest : public HeapTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(HeapSplitTest, HoleIsSplitOnlyWhenMoreThan16BytesRemain) {
    // The 56-byte request makes a 64-byte hole, and the 8-byte guard (16 bytes in all) keeps the
    // hole from merging with the free tail.
    void* hole = heap.alloc(56);
    void* guard = heap.alloc(8);
    heap.free(hole);
    const size_t free_before = heap.get_free();

    void* block = heap.alloc(GetParam().request);
    EXPECT_EQ(block, hole) << "first fit takes the hole";
    // A split happens only when more than 16 bytes would remain. A 40-byte request needs 48 bytes,
    // leaving 16, so it takes all 64.
    EXPECT_EQ(free_before - heap.get_free(), GetParam().consumed);
    // The usable size is the bytes consumed minus the header. With the whole hole taken, 64 - 8 =
    // 56.
    EXPECT_EQ(heap.usable_size(block), GetParam().consumed - 8);
    heap.free(block);
    heap.free(guard);
}

INSTANTIATE_TEST_SUITE_P(Requests, HeapSplitTest,
                         ::testing::Values(SplitCase{24, 32}, // 32 left over: split
                                           SplitCase{32, 40}, // 24 left over: split
                                           SplitCase{40, 64}, // exactly 16 left over: whole hole
                                           SplitCase{48, 64}, // 8 left over: whole hole
                                           SplitCase{56, 64}));

TEST_F(HeapTest, FreedNeighboursMergeInAddressOrder) {
    void* a = heap.alloc(24); // blocks of 32
    void* b = heap.alloc(24);
    void* c = heap.alloc(24);
    void* guard = heap.alloc(24);
    // The free tail starts after the four 32-byte blocks, 128 bytes in.
    const uintptr_t tail = base() + 4 * 32;

    heap.free(a);
    heap.free(c);
    // a and c stay separate because b is still held between them.
    EXPECT_EQ(free_blocks(), (std::vector<FreeBlock>{{base(), 32}, {base() + 64, 32}, {tail, kRegionSize - 128}}));
    heap.free(b); // joins both neighbours
    EXPECT_EQ(free_blocks(), (std::vector<FreeBlock>{{base(), 96}, {tail, kRegionSize - 128}}));
    EXPECT_EQ(heap.get_max_free_block(), kRegionSize - 128);
    heap.free(guard);
    EXPECT_EQ(free_blocks(), (std::vector<FreeBlock>{{base(), kRegionSize}}));
    // "+ 1" skips the first 8 bytes, where the header of the single merged free block sits.
    EXPECT_TRUE(all_zero(region.data() + 1, kRegionSize - 8)) << "free memory is kept zeroed";
}

TEST_F(HeapTest, ReallocMovesKeepsBytesAndZeroFillsTheRest) {
    auto* old_block = static_cast<uint8_t*>(heap.alloc(10));
    memcpy(old_block, "0123456789", 10);
    auto* grown = static_cast<uint8_t*>(heap.realloc(old_block, 100));
    EXPECT_NE(grown, old_block);
    EXPECT_EQ(memcmp(grown, "0123456789", 10), 0);
    EXPECT_TRUE(all_zero(grown + 10, 90));

    // Shrinking keeps the leading bytes that still fit.
    auto* shrunk = static_cast<uint8_t*>(heap.realloc(grown, 4));
    EXPECT_EQ(memcmp(shrunk, "0123", 4), 0);

    // A resize to zero frees the block and returns nullptr.
    EXPECT_EQ(heap.realloc(shrunk, 0), nullptr);
    EXPECT_EQ(heap.get_free(), kRegionSize);
}

struct AlignCase {
    size_t size;
    size_t alignment;
};

class HeapAlignTest : public HeapTest, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(HeapAlignTest, AlignedBlocksAreZeroedAndFreeable) {
    void* misalign = heap.alloc(8); // moves the next payload off any large boundary
    std::vector<void*> blocks;
    for(int i = 0; i < 4; i++) {
        // Four blocks in a row exercise the padding placed before each aligned payload. The memset
        // dirties the blocks, so the check after they are freed shows the padding was zeroed too.
        void* block = heap.alloc_aligned(GetParam().size, GetParam().alignment);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % GetParam().alignment, 0U);
        EXPECT_GE(heap.usable_size(block), GetParam().size);
        EXPECT_TRUE(all_zero(block, GetParam().size));
        memset(block, 0xFF, GetParam().size);
        blocks.push_back(block);
    }
    for(void* block : blocks) heap.free(block);
    heap.free(misalign);
    EXPECT_EQ(heap.get_free(), kRegionSize);
    EXPECT_TRUE(all_zero(region.data() + 1, kRegionSize - 8));
}

INSTANTIATE_TEST_SUITE_P(Alignments, HeapAlignTest,
                         ::testing::Values(AlignCase{1, 8}, AlignCase{24, 16}, AlignCase{100, 64},
                                           AlignCase{10, 4096}));

TEST_F(HeapTest, TraceCountsOnlyBlocksTheThreadStillHolds) {
    const QuonThreadId self = quon_thread_get_current_id();
    // An untraced thread reads SIZE_MAX, and enabling the trace starts its count at 0.
    EXPECT_EQ(heap.trace_get(self), SIZE_MAX);
    heap.trace_enable(self);
    EXPECT_EQ(heap.trace_get(self), 0U);

    void* kept = heap.alloc(100);
    void* dropped = heap.alloc(20);
    void* aligned = heap.alloc_aligned(30, 64);
    void* foreign = nullptr;
    std::thread([&] { foreign = heap.alloc(500); }).join();
    // The count is 100 + 20 + 30 = 150. The aligned block counts at its requested 30 bytes, and
    // the 500 bytes from the other thread are not counted.
    EXPECT_EQ(heap.trace_get(self), 150U);

    heap.free(dropped);
    heap.free(aligned);
    // Freeing the 20- and 30-byte blocks leaves the 100 still held.
    EXPECT_EQ(heap.trace_get(self), 100U);

    heap.trace_disable(self);
    EXPECT_EQ(heap.trace_get(self), SIZE_MAX);
    heap.free(kept);
    heap.free(foreign);
}

class HeapDeathTest : public HeapTest {
protected:
    // The death-test style is set before the base SetUp builds the heap.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        HeapTest::SetUp();
    }
};

TEST_F(HeapDeathTest, MisuseCrashesWithItsMessage) {
    const int crashed = QUON_PORT_CRASH_EXIT_STATUS;
    EXPECT_EXIT((log_init_to_stderr(), heap.alloc(0)), ::testing::ExitedWithCode(crashed), "\\] malloc\\(0\\)\r\n");
    EXPECT_EXIT((log_init_to_stderr(), heap.alloc(kRegionSize)), ::testing::ExitedWithCode(crashed),
                "\\] out of memory\r\n");
    // Adding the header to SIZE_MAX - 4 goes past SIZE_MAX, and the expected result is out of
    // memory, not a tiny block.
    EXPECT_EXIT((log_init_to_stderr(), heap.alloc(SIZE_MAX - 4)), ::testing::ExitedWithCode(crashed),
                "\\] out of memory\r\n");
    // Any allocation made from interrupt context crashes with "memmgt in ISR".
    EXPECT_EXIT(
        (log_init_to_stderr(), quon_port_isr_run([](void* h) { static_cast<MemmgrHeap*>(h)->alloc(8); }, &heap)),
        ::testing::ExitedWithCode(crashed), "\\] memmgt in ISR\r\n");

    void* block = heap.alloc(16);
    // A pointer 8 bytes into a block is not a block start, so the free fails a check.
    EXPECT_EXIT((log_init_to_stderr(), heap.free(static_cast<uint8_t*>(block) + 8)), ::testing::ExitedWithCode(crashed),
                "\\] quon_check failed\r\n");
    // The crash ran in a child process, so in this process the block is still allocated and this
    // free is its first.
    heap.free(block);
    EXPECT_EXIT((log_init_to_stderr(), heap.free(block)), ::testing::ExitedWithCode(crashed),
                "\\] quon_check failed\r\n");
    int outside = 0;
    // A stack address lies outside the region, so freeing it fails a check.
    EXPECT_EXIT((log_init_to_stderr(), heap.free(&outside)), ::testing::ExitedWithCode(crashed),
                "\\] quon_check failed\r\n");

    const QuonThreadId self = quon_thread_get_current_id();
    // Disabling a trace that was never enabled fails a check, and so does enabling the same thread
    // twice.
    EXPECT_EXIT((log_init_to_stderr(), heap.trace_disable(self)), ::testing::ExitedWithCode(crashed),
                "quon_check failed");
    heap.trace_enable(self);
    EXPECT_EXIT((log_init_to_stderr(), heap.trace_enable(self)), ::testing::ExitedWithCode(crashed),
                "quon_check failed");
    heap.trace_disable(self);
}

// The firmware heap of this program is untouched (malloc is the system one here), so its
// listing is exactly one block: the whole board region.
TEST(FirmwareHeap, FreeBlockListingIsOneLinePerBlock) {
    quon_log_init();
    LogCapture capture;
    quon_log_add_handler(capture.handler());
    memmgr_heap_printf_free_blocks();
    // The listing is flushed before the capture is removed, so every line is recorded.
    quon_thread_stdout_flush();
    quon_log_remove_handler(capture.handler());

    void* start = nullptr;
    size_t size = 0;
    quon_port_heap_region(&start, &size);
    char expected[64];
    // One free block is expected, printed as "A <start> S <size>" with CRLF.
    snprintf(expected, sizeof(expected), "A %p S %lu\r\n", start, static_cast<unsigned long>(size));
    EXPECT_EQ(capture.joined(), expected);
    EXPECT_EQ(memmgr_get_total_heap(), size);
    EXPECT_EQ(memmgr_get_free_heap(), size);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), size);
    EXPECT_EQ(memmgr_pool_get_free(), 0U);
    // Both pool figures are expected to be zero.
    EXPECT_EQ(memmgr_pool_get_max_block(), 0U);
}

TEST(FirmwareHeap, UntracedThreadHasNoFigure) {
    // No trace was enabled for this thread, so its figure is SIZE_MAX.
    EXPECT_EQ(memmgr_heap_get_thread_memory(quon_thread_get_current_id()), SIZE_MAX);
}

} // namespace
