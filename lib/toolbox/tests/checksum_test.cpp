/*
 * Checks the CRC-32 helper against the standard check value of the nine ASCII digits and against
 * zlib's crc32. It also shows that passing one call's result as the seed of the next call
 * continues the same checksum.
 */
#include <toolbox/crc32_calc.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <vector>

TEST(Crc32, CheckValueAndChaining) {
    const char* text = "123456789";
    EXPECT_EQ(crc32_calc_buffer(0, text, 9), 0xCBF43926U);
    // Every split from 0 to 9 is tried, so both an empty first piece and an empty second piece are
    // covered.
    for(size_t split = 0; split <= 9; split++) {
        const uint32_t first = crc32_calc_buffer(0, text, split);
        EXPECT_EQ(crc32_calc_buffer(first, text + split, 9 - split), 0xCBF43926U) << "split " << split;
    }
    EXPECT_EQ(crc32_calc_buffer(0, text, 0), 0U);
}

// zlib's crc32 is the same standard CRC; compare on random data of odd lengths.
TEST(Crc32, MatchesZlibOnRandomData) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(4099);
    for(auto& b : data) b = uint8_t(rng());
    EXPECT_EQ(crc32_calc_buffer(0, data.data(), data.size()), uint32_t(crc32(0, data.data(), uInt(data.size()))));
}
