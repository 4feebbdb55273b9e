// Frame layout, checksum and validity.

#include <intercom_frame.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

void set_size(IntercomFrame& frame, uint16_t size) {
    std::memcpy(reinterpret_cast<uint8_t*>(&frame) + 1, &size, sizeof(size));
}

} // namespace

TEST(IntercomFrame, CrcOfChannelOneCarryingAbc) {
    const uint8_t bytes[] = {0x01, 0x03, 0x00, 0x61, 0x62, 0x63};
    EXPECT_EQ(intercom_crc16(0, bytes, sizeof(bytes)), 0x4366);

    IntercomFrame frame;
    std::memset(&frame, 0xEE, sizeof(frame));
    intercom_frame_fill(&frame, 1, "abc", 3);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&frame);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 6), std::vector<uint8_t>(bytes, bytes + 6));
    // stored little-endian at the end of the 1024 bytes
    EXPECT_EQ(raw[1022], 0x66);
    EXPECT_EQ(raw[1023], 0x43);
    EXPECT_TRUE(intercom_frame_is_valid(&frame));
}

TEST(IntercomFrame, CrcCoversOnlyTheMeaningfulBytes) {
    IntercomFrame a, b;
    std::memset(&a, 0x00, sizeof(a));
    std::memset(&b, 0xFF, sizeof(b));
    intercom_frame_fill(&a, 4, "hello", 5);
    intercom_frame_fill(&b, 4, "hello", 5);
    EXPECT_EQ(a.check, b.check);
    a.data[2] ^= 1; // a payload bit flip is caught
    EXPECT_FALSE(intercom_frame_is_valid(&a));
}

struct SizeCase {
    uint16_t size;
    bool valid;
};

class IntercomFrameSize : public ::testing::TestWithParam<SizeCase> {};

// A correct CRC does not make a frame valid whose size is out of range.
TEST_P(IntercomFrameSize, ValidityFollowsTheSizeLimit) {
    IntercomFrame frame;
    std::vector<uint8_t> payload(INTERCOM_FRAME_DATA_SIZE, 0x5A);
    intercom_frame_fill(&frame, 2, payload.data(), payload.size());
    set_size(frame, GetParam().size);
    // the check a sender would compute over as many bytes as exist
    uint16_t check = intercom_crc16(0, &frame, 3U + (GetParam().size > 1019 ? 1019U : GetParam().size));
    std::memcpy(reinterpret_cast<uint8_t*>(&frame) + 1022, &check, 2);
    EXPECT_EQ(intercom_frame_is_valid(&frame), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IntercomFrameSize,
                         ::testing::Values(SizeCase{0, true}, SizeCase{1, true}, SizeCase{1019, true},
                                           SizeCase{1020, false}, SizeCase{0xFFFF, false}));
