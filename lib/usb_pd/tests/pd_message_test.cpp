// Message encoding checked against bit layouts worked out by hand from the PD message format.

#include <usb_pd/pd_message.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

TEST(PdMessage, SourceCapabilitiesBytesDecodeAndEncodeAgain) {
    // Source, DFP, revision 3.0, message ID 5, two fixed objects: 5 V 3 A and 9 V 3 A.
    const std::vector<uint8_t> wire = {0xA1, 0x2B, 0x2C, 0x91, 0x01, 0x00, 0x2C, 0xD1, 0x02, 0x00};
    PdMessage m;
    ASSERT_TRUE(pd_message_decode(wire, &m));
    EXPECT_TRUE(m.is_data(PdDataType::SourceCapabilities));
    EXPECT_TRUE(m.header.power_role_source);
    EXPECT_TRUE(m.header.data_role_dfp);
    EXPECT_EQ(m.header.revision, PdRevision::Rev30);
    EXPECT_EQ(m.header.message_id, 5);
    ASSERT_EQ(m.header.object_count, 2);
    EXPECT_EQ(m.objects[0], 0x0001912Cu);
    EXPECT_EQ(pd_pdo_fixed_voltage_mv(m.objects[1]), 9000u);
    EXPECT_EQ(pd_pdo_fixed_current_ma(m.objects[1]), 3000u);

    std::array<uint8_t, kPdMaxMessageBytes> out{};
    ASSERT_EQ(pd_message_encode(m, out), wire.size());
    EXPECT_TRUE(std::equal(wire.begin(), wire.end(), out.begin()));
    EXPECT_EQ(pd_message_encode(m, std::span(out).first(9)), 0u) << "too small a buffer writes nothing";
}

TEST(PdMessage, SinkMessagesCarrySinkRolesAndTheirFields) {
    PdMessage accept = pd_message_control(PdControlType::Accept, PdRevision::Rev20, 9);
    EXPECT_EQ(pd_header_encode(accept.header), 0x0243) << "type 3, rev 2.0, id 9 & 7 = 1, sink, UFP";

    const uint32_t rdo[1] = {pd_rdo_fixed(2, 3000, 3000)};
    PdMessage request = pd_message_data(PdDataType::Request, PdRevision::Rev30, 3, rdo);
    std::array<uint8_t, kPdMaxMessageBytes> out{};
    ASSERT_EQ(pd_message_encode(request, out), 6u);
    const std::array<uint8_t, 6> expected = {0x82, 0x16, 0x2C, 0xB1, 0x04, 0x23};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
}

TEST(PdMessage, MalformedFramesAreRefused) {
    PdMessage m;
    const std::vector<std::vector<uint8_t>> frames = {
        {},                                   // nothing
        {0x41},                               // half a header
        {0xA1, 0x2B, 0x2C, 0x91, 0x01, 0x00}, // announces two objects, carries one
        {0x43, 0x02, 0x00, 0x00, 0x00, 0x00}, // control message with a trailing object
        {0xA1, 0x2B, 0x2C, 0x91, 0x01},       // cut inside an object
    };
    for(const auto& f : frames) EXPECT_FALSE(pd_message_decode(f, &m)) << "frame of " << f.size() << " bytes";
    // eight objects cannot be announced (three-bit count): such a frame never matches its header
    std::vector<uint8_t> eight = {0xA1, 0x0B};
    eight.resize(2 + 8 * 4);
    for(uint8_t count = 0; count < 8; count++) {
        eight[1] = static_cast<uint8_t>(0x0B | count << 4);
        EXPECT_FALSE(pd_message_decode(eight, &m)) << "count field " << unsigned(count);
    }
}

TEST(PdMessage, GoodCrcIsOwedForKnownTypesOnly) {
    struct Case {
        uint8_t type;
        uint8_t objects;
        bool extended;
        bool owed;
    };
    const Case cases[] = {
        {1, 0, false, false}, // GoodCRC itself
        {2, 0, false, true},   {3, 0, false, true},   {24, 0, false, true},
        {25, 0, false, false}, {0, 0, false, false}, // reserved control types
        {1, 2, false, true},   {12, 1, false, true},  {15, 3, false, true},
        {13, 1, false, false}, {14, 1, false, false}, // reserved data types
        {5, 1, true, true},
    };
    for(const Case& c : cases) {
        PdHeader h;
        h.type = c.type;
        h.object_count = c.objects;
        h.extended = c.extended;
        EXPECT_EQ(pd_message_needs_good_crc(h), c.owed)
            << "type " << unsigned(c.type) << " objects " << unsigned(c.objects);
    }
}

TEST(PdMessage, DataObjectLayouts) {
    EXPECT_EQ(pd_pdo_fixed(5000, 3000), 0x0001912Cu);
    EXPECT_EQ(pd_pdo_pps(3300, 11000, 3000), 0xC0DC213Cu);
    EXPECT_EQ(pd_pdo_kind(0xC0DC213Cu), PdPdoKind::Pps);
    EXPECT_EQ(pd_pdo_kind(0xD0DC213Cu), PdPdoKind::OtherAugmented);
    EXPECT_EQ(pd_pdo_kind(0x4001912Cu), PdPdoKind::Battery);
    EXPECT_EQ(pd_pdo_kind(0x8001912Cu), PdPdoKind::Variable);
    EXPECT_EQ(pd_pdo_pps_min_mv(0xC0DC213Cu), 3300u);
    EXPECT_EQ(pd_pdo_pps_max_mv(0xC0DC213Cu), 11000u);
    EXPECT_EQ(pd_pdo_pps_current_ma(0xC0DC213Cu), 3000u);
    // position, USB communications capable, no USB suspend, currents
    EXPECT_EQ(pd_rdo_fixed(2, 3000, 3000), 0x2304B12Cu);
    EXPECT_EQ(pd_rdo_fixed(1, 500, 1500), 0x1300C896u);
    // position, the same two flags, 20 mV voltage units, 50 mA current units
    EXPECT_EQ(pd_rdo_pps(3, 9000, 2000), 0x33038428u);
    EXPECT_EQ(pd_rdo_position(0x33038428u), 3);
}
