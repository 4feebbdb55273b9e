// The co-processor model's frame code against the firmware's, as the two ends of the link: each
// must build the same meaningful bytes, read what the other built, and turn away the same
// damaged frames.

#include <coproc_frame.h>
#include <intercom_frame.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Bytes step by 13 and wrap modulo 256, so neighbours always differ: seed 7 gives 7, 20, 33, and
// so on.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for(size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(seed + i * 13);
    return data;
}

IntercomFrame as_firmware_frame(const coproc::FrameBytes& bytes) {
    IntercomFrame frame;
    // Copies sizeof(IntercomFrame) bytes, so FrameBytes must hold at least that many.
    std::memcpy(&frame, bytes.data(), sizeof(frame));
    return frame;
}

struct FrameCase {
    std::string name;
    uint8_t channel;
    std::vector<uint8_t> payload;
    // Only the "abc" case carries a known CRC; for the others both ends need only agree.
    std::optional<uint16_t> crc; // where the value is known beforehand
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameAgreement : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameAgreement, BothEndsBuildTheSameFrameAndReadEachOthers) {
    const FrameCase& c = GetParam();
    const size_t size = c.payload.size();

    IntercomFrame firmware;
    // The 0xEE fill makes any byte the firmware leaves unwritten differ from the model's, so only
    // the bytes compared below can match.
    std::memset(&firmware, 0xEE, sizeof(firmware)); // bytes past the payload are don't-care
    intercom_frame_fill(&firmware, c.channel, c.payload.data(), size);
    const coproc::FrameBytes model = coproc::frame_encode(c.channel, c.payload.data(), size);

    const auto* firmware_bytes = reinterpret_cast<const uint8_t*>(&firmware);
    // The meaningful bytes are the 3-byte header (channel, then the size low byte first) and the
    // payload; the CRC sits little-endian at bytes 1022 and 1023.
    EXPECT_EQ(std::vector<uint8_t>(firmware_bytes, firmware_bytes + 3 + size),
              std::vector<uint8_t>(model.begin(), model.begin() + 3 + size));
    EXPECT_EQ(firmware_bytes[1022], model[1022]);
    EXPECT_EQ(firmware_bytes[1023], model[1023]);
    if(c.crc) {
        EXPECT_EQ(model[1022], *c.crc & 0xFF);
        EXPECT_EQ(model[1023], *c.crc >> 8);
        // The CRC covers the channel, both size bytes and the payload, and the firmware's version
        // starts from seed 0.
        const std::vector<uint8_t> header = {c.channel, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
        std::vector<uint8_t> covered = header;
        covered.insert(covered.end(), c.payload.begin(), c.payload.end());
        EXPECT_EQ(coproc::frame_crc(covered.data(), covered.size()), *c.crc);
        EXPECT_EQ(intercom_crc16(0, covered.data(), covered.size()), *c.crc);
    }

    // Each end reads the other's output: the firmware validates the model's bytes and the model
    // decodes the firmware's.
    const IntercomFrame from_model = as_firmware_frame(model);
    EXPECT_TRUE(intercom_frame_is_valid(&from_model));
    const std::optional<coproc::FrameView> read = coproc::frame_decode(firmware_bytes);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->channel, c.channel);
    EXPECT_EQ(std::vector<uint8_t>(read->payload, read->payload + read->size), c.payload);
}

// The largest case, 1019 bytes, fills bytes 3..1021, right up to the CRC; channel 200 checks that
// neither end limits the channel value.
INSTANTIATE_TEST_SUITE_P(Frames, FrameAgreement,
                         ::testing::Values(FrameCase{"abc_on_channel_1", 1, {'a', 'b', 'c'}, 0x4366},
                                           FrameCase{"one_byte", 15, {0x00}, std::nullopt},
                                           FrameCase{"input_event", 0, {2, 0, 0xFF, 0xFF}, std::nullopt},
                                           FrameCase{"shell_data_of_63_bytes", 4, pattern(64, 0xBF), std::nullopt},
                                           FrameCase{"tail_of_2100_bytes", 15, pattern(62, 9), std::nullopt},
                                           FrameCase{"largest_payload", 2, pattern(1019, 1), std::nullopt},
                                           FrameCase{"channel_beyond_the_table", 200, pattern(5, 3), std::nullopt}),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

struct Damage {
    std::string name;
    std::function<void(coproc::FrameBytes&)> apply;
    // The verdict expected from both ends after the damage is applied.
    bool still_valid;
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

// Writes the size little-endian into bytes 1 and 2, matching the header layout above.
void set_size(coproc::FrameBytes& frame, uint16_t size) {
    frame[1] = static_cast<uint8_t>(size & 0xFF);
    frame[2] = static_cast<uint8_t>(size >> 8);
}

// Writes the CRC little-endian into the frame's last two bytes.
void set_crc(coproc::FrameBytes& frame, uint16_t crc) {
    frame[1022] = static_cast<uint8_t>(crc & 0xFF);
    frame[1023] = static_cast<uint8_t>(crc >> 8);
}

// 1020 payload bytes reach into the CRC's low byte: pick that byte (and the payload's last one)
// so that the CRC over channel, size and 1020 bytes is what the frame carries.
void set_size_1020_with_its_own_crc(coproc::FrameBytes& frame) {
    set_size(frame, 1020);
    // The CRC so far covers bytes 0..1020, the header and the first 1018 payload bytes; the search
    // below tries values for bytes 1021 and 1022 and continues from that seed.
    const uint16_t before = coproc::frame_crc(frame.data(), 1021);
    for(unsigned last = 0; last < 256; last++) {
        for(unsigned low = 0; low < 256; low++) {
            const uint8_t tail[2] = {static_cast<uint8_t>(last), static_cast<uint8_t>(low)};
            const uint16_t crc = coproc::frame_crc(tail, 2, before);
            // A 1020-byte payload ends at byte 1022, which is also the CRC's low byte, so the pair
            // only fits when the computed low byte equals the byte it covers.
            if((crc & 0xFF) == low) {
                frame[1021] = tail[0];
                set_crc(frame, crc);
                // Checks that continuing from a seed gives the same CRC as one pass over all 1023
                // bytes.
                ASSERT_EQ(coproc::frame_crc(frame.data(), 3 + 1020), crc);
                return;
            }
        }
    }
    // At most 65536 pairs are tried; an ASSERT or FAIL here ends only this helper, not the test
    // body.
    FAIL() << "no CRC byte matches for this payload";
}

class FrameDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(FrameDamage, BothEndsJudgeADamagedFrameAlike) {
    const std::vector<uint8_t> payload = pattern(40, 7);
    // A 40-byte payload on the CLI channel; each damage case then alters one aspect of it.
    coproc::FrameBytes frame = coproc::frame_encode(coproc::ChannelCli, payload.data(), payload.size());
    GetParam().apply(frame);

    const IntercomFrame firmware = as_firmware_frame(frame);
    EXPECT_EQ(intercom_frame_is_valid(&firmware), GetParam().still_valid);
    EXPECT_EQ(coproc::frame_decode(frame.data()).has_value(), GetParam().still_valid);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameDamage,
    ::testing::Values(Damage{"payload_bit", [](coproc::FrameBytes& f) { f[3 + 10] ^= 0x04; }, false},
                      Damage{"channel_bit", [](coproc::FrameBytes& f) { f[0] ^= 0x01; }, false},
                      Damage{"size_one_less", [](coproc::FrameBytes& f) { set_size(f, 39); }, false},
                      Damage{"crc_high_byte", [](coproc::FrameBytes& f) { f[1023] ^= 0x80; }, false},
                      // a size of 1020 is wrong whatever the CRC: neither the one over the
                      // whole payload area nor the one a reader believing the size would compute
                      Damage{"size_1020_with_the_crc_over_1019_bytes",
                             [](coproc::FrameBytes& f) {
                                 // The CRC covers bytes 0..1021 and is then stored at 1022..1023,
                                 // so it is consistent except for a size above the 1019 the
                                 // agreement test accepts.
                                 set_size(f, 1020);
                                 set_crc(f, coproc::frame_crc(f.data(), 3 + 1019));
                             },
                             false},
                      Damage{"size_1020_with_the_crc_over_1020_bytes", set_size_1020_with_its_own_crc, false},
                      Damage{"size_ffff", [](coproc::FrameBytes& f) { set_size(f, 0xFFFF); }, false},
                      // bytes past the payload are not covered: changing them is no damage
                      Damage{"byte_past_the_payload", [](coproc::FrameBytes& f) { f[3 + 40] ^= 0xFF; }, true}),
    [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

} // namespace
