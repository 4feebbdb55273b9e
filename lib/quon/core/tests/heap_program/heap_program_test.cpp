// Runs in a program linked with the heap allocator object: every malloc and new of the
// program, GoogleTest's included, is served by the firmware heap.

#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/memmgr_heap.h>
#include <core/port/quon_port.h>
#include <core/thread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool in_firmware_heap(const void* pointer) {
    void* start = nullptr;
    size_t size = 0;
    quon_port_heap_region(&start, &size);
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    const auto base = reinterpret_cast<uintptr_t>(start);
    return address >= base && address < base + size;
}

bool all_zero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for(size_t i = 0; i < size; i++) {
        if(bytes[i]) return false;
    }
    return true;
}

// malloc(1000) costs 1008 bytes of the firmware heap, the request plus an 8-byte header, rounded
// up to a multiple of 8. Freeing the block restores the free figure exactly.
TEST(HeapProgram, MallocComesFromTheFirmwareHeapAlignedAndZeroed) {
    const size_t free_before = memmgr_get_free_heap();
    auto* block = static_cast<uint8_t*>(malloc(1000));
    ASSERT_TRUE(in_firmware_heap(block));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0U);
    EXPECT_TRUE(all_zero(block, 1000));
    EXPECT_EQ(free_before - memmgr_get_free_heap(), 1008U);
    EXPECT_GE(malloc_usable_size(block), 1000U);

    // The block is filled with a non-zero pattern before it is freed, so the zero check on the
    // next malloc(1000) shows that released memory is zeroed again.
    memset(block, 0x5A, 1000);
    free(block);
    EXPECT_EQ(memmgr_get_free_heap(), free_before);
    auto* again = static_cast<uint8_t*>(malloc(1000));
    EXPECT_TRUE(all_zero(again, 1000));
    free(again);
    // The minimum-free watermark keeps the low point reached while the 1008-byte block was held,
    // even after the free figure has recovered.
    EXPECT_LE(memmgr_get_minimum_free_heap(), free_before - 1008U);
}

TEST(HeapProgram, NewAndStandardContainersUseTheFirmwareHeap) {
    const size_t free_before = memmgr_get_free_heap();
    bool numbers_in_heap = false;
    bool text_in_heap = false;
    size_t free_while_held = 0;
    {
        auto numbers = std::make_unique<int[]>(256);
        std::string text(300, 'x');
        numbers_in_heap = in_firmware_heap(numbers.get());
        text_in_heap = in_firmware_heap(text.data());
        free_while_held = memmgr_get_free_heap();
    }
    EXPECT_TRUE(numbers_in_heap);
    EXPECT_TRUE(text_in_heap);
    // Each block also pays its header and rounding, so the free figure drops by more than the 1024
    // + 300 payload bytes. The inequality is therefore strict.
    EXPECT_LT(free_while_held, free_before - 256 * sizeof(int) - 300);
    // Leaving the scope releases both the array and the string's buffer, so the free figure
    // returns to its starting value.
    EXPECT_EQ(memmgr_get_free_heap(), free_before);
}

TEST(HeapProgram, CallocReallocStrdup) {
    auto* zeroed = static_cast<uint64_t*>(calloc(16, sizeof(uint64_t)));
    EXPECT_TRUE(in_firmware_heap(zeroed));
    EXPECT_TRUE(all_zero(zeroed, 16 * sizeof(uint64_t)));
    zeroed[0] = 42;
    auto* grown = static_cast<uint64_t*>(realloc(zeroed, 64 * sizeof(uint64_t)));
    // The test expects the grown block at a new address, with the first element copied and the 63
    // new elements zero-filled.
    EXPECT_NE(grown, zeroed) << "realloc always moves";
    EXPECT_EQ(grown[0], 42U);
    EXPECT_TRUE(all_zero(grown + 1, 63 * sizeof(uint64_t)));
    // A resize to zero frees the block and yields nullptr, so nothing is freed afterwards.
    EXPECT_EQ(realloc(grown, 0), nullptr);

    char* copy = strdup("kivo");
    EXPECT_TRUE(in_firmware_heap(copy));
    EXPECT_STREQ(copy, "kivo");
    free(copy);
}

struct alignas(128) Wide {
    uint8_t bytes[200];
};

// Each aligned request is checked for its alignment and then freed. valloc is expected on a
// 4096-byte boundary, and freeing all five restores the free figure.
TEST(HeapProgram, AlignedAllocationsWorkAndFreeCleanly) {
    const size_t free_before = memmgr_get_free_heap();
    void* a = aligned_alloc(64, 100);
    void* b = nullptr;
    ASSERT_EQ(posix_memalign(&b, 4096, 10), 0);
    void* c = memalign(32, 33);
    auto* d = new Wide();
    void* page = valloc(1);
    for(void* pointer : {a, b, c, static_cast<void*>(d), page}) EXPECT_TRUE(in_firmware_heap(pointer));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0U);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 4096, 0U);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 32, 0U);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 128, 0U);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 4096, 0U);
    EXPECT_TRUE(all_zero(b, 10));
    EXPECT_GE(malloc_usable_size(b), 10U);
    // An alignment of 24 is not a power of two, so posix_memalign returns EINVAL.
    EXPECT_EQ(posix_memalign(&b, 24, 8), EINVAL) << "not a power of two";
    free(a);
    free(b);
    free(c);
    delete d;
    free(page);
    EXPECT_EQ(memmgr_get_free_heap(), free_before);
}

TEST(HeapProgram, ThreadsOutsideTheRuntimeAllocateFromTheHeap) {
    void* from_thread = nullptr;
    // This host thread was not created by the runtime, yet its malloc is still served by the
    // firmware heap.
    std::thread([&] { from_thread = malloc(64); }).join();
    EXPECT_TRUE(in_firmware_heap(from_thread));
    free(from_thread);
}

// The trace's own dictionaries are allocated from this same heap; only the thread's own
// requests may show in its figure.
TEST(HeapProgram, TraceCountsRequestsNotItsOwnBookkeeping) {
    const QuonThreadId self = quon_thread_get_current_id();
    memmgr_heap_enable_thread_trace(self);
    const size_t free_before = memmgr_get_free_heap();
    void* blocks[20];
    size_t block_bytes = 0;
    for(size_t i = 1; i <= 20; i++) {
        blocks[i - 1] = malloc(i * 10);
        // Each block costs its request plus the 8-byte header, rounded up to 8. For i = 1 that is
        // (10 + 8 + 7) / 8 * 8 = 24.
        block_bytes += (i * 10 + 8 + 7) / 8 * 8;
    }
    // The trace sums the requested sizes 10 + 20 + ... + 200 = 2100, not the rounded block sizes.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 2100U);
    EXPECT_LT(memmgr_get_free_heap(), free_before - block_bytes) << "dictionary nodes come from the heap too";
    for(void* block : blocks) free(block);
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0U);
    memmgr_heap_disable_thread_trace(self);
    // Once tracing is disabled, the figure reads SIZE_MAX, the same value an untraced thread
    // reports.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
}

struct LeakyThread {
    void* kept = nullptr;
};

// The 40-byte block is freed at once and so leaves no balance. Only the 100 bytes handed out
// through the context remain counted at exit.
int32_t leaky_thread_body(void* context) {
    auto* leaky = static_cast<LeakyThread*>(context);
    free(malloc(40));
    leaky->kept = malloc(100);
    return 0;
}

// A traced runtime thread, as the firmware runs them: its balance at exit is what it left
// allocated, although the trace's dictionaries were allocated from the heap meanwhile.
TEST(HeapProgram, RuntimeThreadReportsItsAllocationBalance) {
    // The thread, log and kernel are initialised before any runtime thread is created.
    quon_thread_init();
    quon_log_init();
    quon_kernel_start();
    std::thread([] { quon_thread_scrub(); }).detach();

    LeakyThread leaky;
    QuonThread* thread = quon_thread_alloc_ex("Leaky", 4096, leaky_thread_body, &leaky);
    // Tracing is enabled before the thread starts, so every allocation in its body is counted.
    quon_thread_enable_heap_trace(thread);
    quon_thread_start(thread);
    quon_thread_join(thread);
    EXPECT_EQ(quon_thread_get_heap_size(thread), 100U);
    EXPECT_TRUE(in_firmware_heap(leaky.kept));
    quon_thread_free(thread);
    // The kept block outlives the thread object and is released by the test itself.
    free(leaky.kept);
}

TEST(HeapProgram, PoolIsServedByTheHeap) {
    // The pool reports no free space of its own, so the pool block comes out of the heap. The test
    // never frees it.
    void* forever = memmgr_alloc_from_pool(256);
    EXPECT_TRUE(in_firmware_heap(forever));
    EXPECT_EQ(memmgr_pool_get_free(), 0U);
}

void log_to_stderr(const uint8_t* data, size_t size, void*) {
    ssize_t written = write(STDERR_FILENO, data, size);
    (void)written;
}

// The log is set up to write to stderr inside the death-test child, so the crash report reaches
// the matcher.
void* crash_with_log(size_t size) {
    quon_log_init();
    quon_log_add_handler({log_to_stderr, nullptr});
    return malloc(size);
}

// The report is matched by substring: the C library's regcomp calls malloc(0), which this
// allocator turns into a crash, so death tests here cannot use regular expressions.
TEST(HeapProgramDeathTest, ZeroSizeAndExhaustionCrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(crash_with_log(0), ::testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
                ::testing::HasSubstr("[main] malloc(0)\r\n"));
    // Asking for the whole heap cannot fit, because the 8-byte header is added on top of the
    // request.
    EXPECT_EXIT(crash_with_log(memmgr_get_total_heap()), ::testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
                ::testing::HasSubstr("[main] out of memory\r\n"));
}

} // namespace
