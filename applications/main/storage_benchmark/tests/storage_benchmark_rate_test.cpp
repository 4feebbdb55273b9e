// The storage benchmark's arithmetic: rates from bytes and tick readings (rounding, the tick's
// wrap, a zero interval, saturation), their text, and the block check catching misplaced data.

#include <storage_benchmark_rate.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RateCase {
    const char* what;
    uint64_t bytes;
    uint32_t start;
    uint32_t end;
    uint32_t kib_per_s;
};

TEST(StorageBenchmarkRate, KibPerSecond) {
    const RateCase cases[] = {
        {"1 MiB in 1 s", 1024 * 1024, 5000, 6000, 1024},
        {"1 MiB in 3 s rounds to nearest", 1024 * 1024, 0, 3000, 341},        // 341.33
        {"rounds half up", 1536, 0, 1000, 2},                                 // 1.5
        {"below half rounds down", 1535, 0, 1000, 1},                         // 1.499
        {"tick wrapped during the run", 1024 * 1024, 0xFFFFFE0CU, 500, 1024}, // 1000 ms across the wrap
        {"zero interval counts as 1 ms", 1024, 700, 700, 1000},
        {"nothing moved", 0, 0, 100, 0},
        {"huge figure saturates", UINT64_MAX / 2, 0, 1, UINT32_MAX},
    };
    for(const RateCase& c : cases) {
        EXPECT_EQ(storage_benchmark_rate_kib_per_s(c.bytes, c.start, c.end), c.kib_per_s) << c.what;
    }
}

TEST(StorageBenchmarkRate, Text) {
    const struct {
        uint32_t kib_per_s;
        const char* text;
    } cases[] = {
        {0, "0 KiB/s"},        {812, "812 KiB/s"},
        {9999, "9999 KiB/s"},  {10000, "9.8 MiB/s"},
        {10240, "10.0 MiB/s"}, {12646, "12.3 MiB/s"}, // 12.349 rounds down
        {12647, "12.4 MiB/s"}, {UINT32_MAX, "4194304.0 MiB/s"},
    };
    for(const auto& c : cases) {
        char text[32];
        storage_benchmark_rate_format(text, sizeof(text), c.kib_per_s);
        EXPECT_STREQ(text, c.text) << c.kib_per_s;
    }
    // The table's figure: tenths of a MiB/s, rounded.
    EXPECT_EQ(storage_benchmark_rate_mib_tenths(0), 0U);
    EXPECT_EQ(storage_benchmark_rate_mib_tenths(51), 0U);    // 0.0498
    EXPECT_EQ(storage_benchmark_rate_mib_tenths(52), 1U);    // 0.0508
    EXPECT_EQ(storage_benchmark_rate_mib_tenths(3631), 35U); // 3.546
    EXPECT_EQ(storage_benchmark_rate_mib_tenths(UINT32_MAX), 41943040U);
    // Cut to the buffer, always terminated.
    char small[5];
    storage_benchmark_rate_format(small, sizeof(small), 812);
    EXPECT_STREQ(small, "812 ");
}

TEST(StorageBenchmarkRate, BlockCheckFindsMisplacedOrDamagedData) {
    for(size_t size : {size_t{8}, size_t{512}, size_t{4096}}) {
        std::vector<uint8_t> block(size);
        storage_benchmark_fill_block(block.data(), size, 3 * size);
        EXPECT_TRUE(storage_benchmark_check_block(block.data(), size, 3 * size)) << size;
        // The same block expected at another offset: a read from the wrong place.
        EXPECT_FALSE(storage_benchmark_check_block(block.data(), size, 4 * size)) << size;
        // One flipped byte anywhere.
        for(size_t at : {size_t{0}, size_t{7}, size - 1}) {
            std::vector<uint8_t> damaged = block;
            damaged[at] ^= 0x01;
            EXPECT_FALSE(storage_benchmark_check_block(damaged.data(), size, 3 * size)) << size << " at " << at;
        }
    }
    // Offsets beyond 4 GiB keep their high bytes.
    std::vector<uint8_t> block(512);
    storage_benchmark_fill_block(block.data(), block.size(), 0x100000000ULL);
    EXPECT_FALSE(storage_benchmark_check_block(block.data(), block.size(), 0));
}

} // namespace
