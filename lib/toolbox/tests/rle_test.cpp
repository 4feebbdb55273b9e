/*
 * Tests the block-wise run-length encoder. A header byte with the high bit set starts a literal
 * packet whose low 7 bits count the blocks that follow. Any other header is a repeat count for the
 * single block after it. The local decoder reads this format back so that a round trip can be
 * checked.
 */
#include <toolbox/rle.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> compress(const std::vector<uint8_t>& src, size_t blk, size_t dest_len, bool* ok) {
    // The 0xEE fill and the 12345 length are sentinels, so the result shows only what rle_compress
    // actually wrote.
    std::vector<uint8_t> dest(dest_len, 0xEE);
    size_t result_len = 12345;
    *ok = rle_compress(src.data(), src.size(), dest.data(), dest.size(), blk, &result_len);
    // Trimming to the reported length makes a failed call show up as an empty vector.
    dest.resize(result_len);
    return dest;
}

// Decoder used only to check round trips.
std::vector<uint8_t> expand(const std::vector<uint8_t>& packed, size_t blk) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while(i < packed.size()) {
        const uint8_t head = packed[i++];
        // For example, 0x83 copies the next 3 blocks as they are.
        if(head & 0x80) {
            const size_t n = head & 0x7F;
            out.insert(out.end(), packed.begin() + long(i), packed.begin() + long(i + n * blk));
            i += n * blk;
        } else {
            // A header such as 0x06 repeats the one block that follows six times, and then that
            // block is skipped.
            for(size_t k = 0; k < head; k++)
                out.insert(out.end(), packed.begin() + long(i), packed.begin() + long(i + blk));
            i += blk;
        }
    }
    return out;
}

} // namespace

TEST(Rle, SixEqualBlocksBecomeOneRepeatPacket) {
    bool ok = false;
    const auto out = compress({1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, 2, 64, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x06, 1, 2}));
}

TEST(Rle, DistinctBlocksBecomeOneLiteralPacket) {
    bool ok = false;
    const auto out = compress({1, 2, 3, 4, 5, 6}, 2, 64, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x83, 1, 2, 3, 4, 5, 6}));
}

TEST(Rle, TooSmallDestinationFailsWithZeroLength) {
    bool ok = true;
    const auto out = compress({1, 2, 3, 4, 5, 6}, 2, 7, &ok); // the literal packet needs 7 bytes
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.empty());
}

TEST(Rle, TrailingPartialBlockIsDropped) {
    bool ok = false;
    // With 2-byte blocks, the 7 bytes hold three full blocks of 9 9; the lone 7 is not encoded.
    const auto out = compress({9, 9, 9, 9, 9, 9, 7}, 2, 64, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x03, 9, 9}));
}

TEST(Rle, MixedInputRoundTrips) {
    std::vector<uint8_t> src;
    for(int i = 0; i < 300; i++) src.push_back(uint8_t(i % 7 == 0 ? 0 : (i / 5) % 3));
    for(int i = 0; i < 200; i++) src.push_back(5);
    bool ok = false;
    // The destination holds one byte more than the source, and the assertion below requires the
    // packed form to be smaller.
    const auto out = compress(src, 1, src.size() + 1, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(expand(out, 1), src);
    EXPECT_LT(out.size(), src.size());
}
