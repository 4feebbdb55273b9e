// The PD source model against hand-built sink messages: its answers byte by byte, its timers
// and its refusals. Time is the test's.

#include "pd_source_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace board;

namespace {

using Bytes = std::vector<uint8_t>;

// Sink message header: power role sink, data role UFP, revision 3.0 unless told otherwise.
Bytes sink_message(unsigned type, unsigned id, std::vector<uint32_t> objects = {}, unsigned revision = 2) {
    // Packs the message type into bits 0–4, the revision into bits 6–7, the message ID into bits
    // 9–11 and the object count into bits 12–14. Bits 5 and 8 stay zero, which marks UFP and sink.
    // For example, a Request with ID 0 and one object gives 0x1082, sent low byte first.
    uint16_t h = static_cast<uint16_t>(type | revision << 6 | id << 9 | objects.size() << 12);
    Bytes b = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    // Each 32-bit object follows the header little-endian, low byte first.
    for(uint32_t o : objects)
        for(int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(o >> s));
    return b;
}
Bytes goodcrc(unsigned id) {
    // A GoodCRC echoes the ID of the message it acknowledges and carries no objects.
    return sink_message(1, id);
}
// Fixed request: position, operating and maximum current in 10 mA, USB communications and no
// suspend set.
uint32_t fixed_rdo(unsigned position, unsigned ma) {
    // Operating current goes in bits 10–19 and maximum current in bits 0–9, both in 10 mA units,
    // so fixed_rdo(2, 3000) puts 300 in each. Integer division drops any rest below 10 mA.
    return position << 28 | 1u << 25 | 1u << 24 | (ma / 10) << 10 | ma / 10;
}
uint32_t pps_rdo(unsigned position, unsigned mv, unsigned ma) {
    // The voltage is in 20 mV units from bit 9 and the current in 50 mA units in the low bits. For
    // example, pps_rdo(2, 7020, 2000) packs 351 and 40; 11020 and 3280 mV are both exact multiples
    // of 20.
    return position << 28 | 1u << 25 | 1u << 24 | (mv / 20) << 9 | ma / 50;
}
// Source header: DFP, source, revision 3.0.
Bytes source_control(unsigned type, unsigned id, unsigned revision = 2) {
    // Bit 5 marks DFP and bit 8 marks source. For example, source_control(3, 1) is 0x03A3, which
    // is the bytes A3 03 that the Accept check in the first test expects.
    uint16_t h = static_cast<uint16_t>(type | 1u << 5 | revision << 6 | 1u << 8 | id << 9);
    return {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
}

class PdSource : public ::testing::Test {
protected:
    // The three outputs record transmitted messages in sent, and hard resets and VBUS changes as
    // text in events. Members are initialised in declaration order, so sent and events already
    // exist when model is built with lambdas that use them.
    PdSource()
        : model(PdSourceModel::Outputs{[this](const Bytes& m) { sent.push_back(m); },
                                       [this] { events.push_back("hard reset"); },
                                       [this](unsigned mv) { events.push_back("vbus " + std::to_string(mv)); }}) {}

    // Each step adds one to the clock and ticks the model at that time, so a timer of N ticks
    // fires exactly on the Nth step; an until at or below now does nothing.
    void run_until(uint64_t until) {
        while(now < until) {
            now++;
            model.tick(now);
        }
    }
    // Delivers at the current time without advancing the clock, so any answers land in sent before
    // the call returns.
    void from_sink(const Bytes& m) { model.receive(m, now); }
    Bytes last() { return sent.empty() ? Bytes{} : sent.back(); }
    // Clears everything sent, not just the returned last message, so earlier messages are thrown
    // away unchecked.
    Bytes take() {
        Bytes m = last();
        sent.clear();
        return m;
    }

    // attach (if needed), capabilities acknowledged, then request()
    void negotiate(uint32_t rdo, unsigned sink_id = 0) {
        // After a hard reset the model stays attached, so attaching is skipped and only the
        // capabilities cycle runs again.
        if(!model.attached()) model.attach(now);
        // Waits the 200 ticks before the first capabilities are sent.
        run_until(now + 200);
        ASSERT_FALSE(sent.empty());
        // The message ID sits in header bits 9–11, which are bits 1–3 of the second byte.
        unsigned caps_id = sent.back()[1] >> 1 & 7;
        sent.clear();
        from_sink(goodcrc(caps_id));
        // ASSERT failures in these void helpers end only the helper, so the calling test keeps
        // running after one.
        request(rdo, sink_id);
    }
    // Request for `rdo` accepted, PS_RDY after the transition, both acknowledged
    void request(uint32_t rdo, unsigned sink_id) {
        sent.clear();
        from_sink(sink_message(2, sink_id, {rdo}));
        // Expected order: the GoodCRC for the Request, then the Accept.
        ASSERT_EQ(sent.size(), 2u);
        // The Accept's ID is read from the message rather than assumed, because it depends on how
        // many messages the source has already sent.
        unsigned accept_id = sent[1][1] >> 1 & 7;
        ASSERT_EQ(sent[1], source_control(3, accept_id));
        sent.clear();
        from_sink(goodcrc(accept_id));
        // Fifty ticks is the transition time before PS_RDY that the first test checks tick by
        // tick.
        run_until(now + 50);
        ASSERT_EQ(sent.size(), 1u);
        unsigned ready_id = sent[0][1] >> 1 & 7;
        ASSERT_EQ(sent[0], source_control(6, ready_id));
        sent.clear();
        from_sink(goodcrc(ready_id));
    }

    // The only clock the model sees; nothing advances it except run_until.
    uint64_t now = 0;
    std::vector<Bytes> sent;
    std::vector<std::string> events;
    // Declared last so that its outputs' targets are constructed first.
    PdSourceModel model;
};

TEST_F(PdSource, DefaultSourceNegotiatesNineVoltsByteByByte) {
    // Attaching switches VBUS to 5 V at once, before any message is sent.
    model.attach(now);
    EXPECT_EQ(events, std::vector<std::string>({"vbus 5000"}));
    run_until(199);
    EXPECT_TRUE(sent.empty()) << "capabilities wait for the first-capabilities time";
    run_until(200);
    // header 0x21A1: 2 objects, id 0, source, revision 3.0, DFP, type 1; 5 V 3 A fixed with the
    // unconstrained and USB-communications flags; 9 V 3 A fixed
    EXPECT_EQ(take(), Bytes({0xA1, 0x21, 0x2C, 0x91, 0x01, 0x0C, 0x2C, 0xD1, 0x02, 0x00}));
    from_sink(goodcrc(0));
    // Position 2 is the 9 V object of the default list.
    from_sink(sink_message(2, 0, {fixed_rdo(2, 3000)}));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Bytes({0xA1, 0x01})) << "GoodCRC for the sink's message 0";
    EXPECT_EQ(sent[1], Bytes({0xA3, 0x03})) << "Accept, message 1";
    sent.clear();
    from_sink(goodcrc(1));
    // The Accept is acknowledged, so only the 50-tick transition is left; one tick short must stay
    // silent.
    run_until(now + 49);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(model.contract().position, 0u) << "no contract before PS_RDY";
    run_until(now + 1);
    // The VBUS change and PS_RDY both happen on the 50th tick.
    EXPECT_EQ(events.back(), "vbus 9000");
    EXPECT_EQ(take(), Bytes({0xA6, 0x05})) << "PS_RDY, message 2";
    from_sink(goodcrc(2));
    auto c = model.contract();
    EXPECT_EQ(c.position, 2u);
    EXPECT_EQ(c.mv, 9000u);
    EXPECT_EQ(c.ma, 3000u);
    // Twenty seconds of silence, longer than the 15 s PPS limit checked later.
    run_until(now + 20000);
    EXPECT_TRUE(sent.empty()) << "a fixed contract needs no keep-alive";
    EXPECT_EQ(model.hard_resets(), 0u);
}

struct RefusedCase {
    const char* what;
    uint32_t rdo;
};

class PdSourceRefuses : public PdSource, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PdSourceRefuses, ImpossibleRequestIsRejectedAndTheContractStays) {
    std::vector<pd::Capability> caps;
    std::string error;
    // Three objects, so positions 1 to 3 are valid, and position 3 is the PPS range.
    ASSERT_TRUE(pd::capabilities_parse("5000:3000,9000:2000,pps:3300-11000:3000", &caps, &error)) << error;
    model.set_capabilities(caps, now);
    // After this negotiation the sink has used ID 0, and the source has used 0, 1 and 2 for
    // capabilities, Accept and PS_RDY.
    negotiate(fixed_rdo(1, 3000));
    from_sink(sink_message(2, 1, {GetParam().rdo}));
    ASSERT_EQ(sent.size(), 2u) << GetParam().what;
    EXPECT_EQ(sent[0], source_control(1, 1)) << "GoodCRC first";
    // ID 3 is the source's next message after PS_RDY.
    EXPECT_EQ(sent[1], source_control(4, 3)) << GetParam().what << ": Reject";
    from_sink(goodcrc(3));
    // The Reject leaves the position-1 contract and its 5 V in place.
    EXPECT_EQ(model.contract().mv, 5000u);
    EXPECT_EQ(model.contract().position, 1u);
    EXPECT_EQ(events.back(), "vbus 5000");
}

// Each refused request misses a limit of the three-object list by one unit step: 10 mA for fixed
// current, 20 mV for PPS voltage and 50 mA for PPS current.
INSTANTIATE_TEST_SUITE_P(Requests, PdSourceRefuses,
                         ::testing::Values(RefusedCase{"position 0", fixed_rdo(0, 1000)},
                                           RefusedCase{"position 4 of 3", fixed_rdo(4, 1000)},
                                           RefusedCase{"9 V at 2.01 A", fixed_rdo(2, 2010)},
                                           RefusedCase{"PPS above its range", pps_rdo(3, 11020, 1000)},
                                           RefusedCase{"PPS below its range", pps_rdo(3, 3280, 1000)},
                                           RefusedCase{"PPS above its current", pps_rdo(3, 5000, 3050)}));

TEST_F(PdSource, UnacknowledgedCapabilitiesAreRepeatedThenTheSourceStaysAPlainSupply) {
    model.attach(now);
    // Tries at ticks 200, 300 and 400, which are inside this run.
    run_until(200 + 2 * 100);
    ASSERT_EQ(sent.size(), 3u) << "first try and two retries, 100 ms apart";
    EXPECT_EQ(sent[0], sent[2]) << "a retry is the same message with the same ID";
    // Long enough for every round to end; the spacing between rounds is not checked here.
    run_until(200000);
    EXPECT_EQ(sent.size(), 50u * 3u) << "50 rounds of capabilities, then silence";
    EXPECT_TRUE(events.size() == 1 && events[0] == "vbus 5000") << "no hard reset, VBUS stays";
    EXPECT_EQ(model.contract().position, 0u);
}

TEST_F(PdSource, MissingAnswersEndInHardResetAndTheSourceStartsOver) {
    // no Request after acknowledged capabilities
    model.attach(now);
    run_until(200);
    from_sink(goodcrc(0));
    // The sink acknowledged the capabilities but sends no Request; 999 ticks later there is still
    // no hard reset, and the 1000th tick brings it.
    run_until(now + 999);
    EXPECT_EQ(model.hard_resets(), 0u);
    run_until(now + 1);
    EXPECT_EQ(model.hard_resets(), 1u);
    EXPECT_EQ(events.back(), "hard reset");
    sent.clear();
    // Within 300 ticks after the hard reset the capabilities come again, and last() takes the
    // newest of them.
    run_until(now + 300);
    EXPECT_EQ(last(), Bytes({0xA1, 0x21, 0x2C, 0x91, 0x01, 0x0C, 0x2C, 0xD1, 0x02, 0x00}))
        << "capabilities again, message IDs from 0";

    // an Accept the sink never acknowledges: two retries, then a hard reset
    sent.clear();
    // Acknowledges those capabilities with ID 0, and the sink's Request can reuse ID 0 because IDs
    // restarted.
    from_sink(goodcrc(0));
    from_sink(sink_message(2, 0, {fixed_rdo(2, 1000)}));
    // Accept at once and retries 100 and 200 ticks later; at 300 ticks the hard reset follows.
    run_until(now + 3 * 100);
    EXPECT_EQ(model.hard_resets(), 2u);
    EXPECT_EQ(sent.size(), 4u) << "GoodCRC and three tries of Accept";

    // a PPS contract without keep-alive ends after 15 s; with one every 10 s it stays
    events.clear();
    std::vector<pd::Capability> caps;
    std::string error;
    ASSERT_TRUE(pd::capabilities_parse("5000:3000,pps:3300-11000:3000", &caps, &error));
    model.set_capabilities(caps, now);
    // The model is still attached, so negotiate only waits for the new capabilities; position 2 is
    // the PPS range here.
    negotiate(pps_rdo(2, 7020, 2000));
    EXPECT_EQ(model.contract().mv, 7020u);
    EXPECT_TRUE(model.contract().pps);
    EXPECT_EQ(events.back(), "vbus 7020");
    run_until(now + 10000);
    unsigned resets = model.hard_resets();
    // The repeated request uses sink ID 1 because ID 0 went to the first request.
    request(pps_rdo(2, 7020, 2000), 1); // the keep-alive: the same request again
    run_until(now + 14000);
    EXPECT_EQ(model.hard_resets(), resets);
    // Counting from the repeated request, 14050 ticks are still inside the limit and 15150 ticks
    // are past it.
    run_until(now + 1100);
    EXPECT_EQ(model.hard_resets(), resets + 1);
    EXPECT_EQ(events.back(), "vbus 5000");
}

TEST_F(PdSource, HardResetFromTheSinkAndFromTheControl) {
    negotiate(fixed_rdo(2, 3000));
    ASSERT_EQ(model.contract().mv, 9000u);
    // The contract and VBUS drop back at once, without advancing time.
    model.hard_reset_received(now);
    EXPECT_EQ(events.back(), "vbus 5000");
    EXPECT_EQ(model.contract().position, 0u);
    sent.clear();
    run_until(now + 300);
    ASSERT_EQ(sent.size(), 1u) << "capabilities again after the recovery time";
    EXPECT_EQ(sent[0][0], 0xA1);
    EXPECT_EQ(sent[0][1] >> 1 & 7, 0) << "message ID 0 after a reset";

    negotiate(fixed_rdo(2, 3000));
    EXPECT_TRUE(model.send_hard_reset(now));
    // A sent hard reset reports "hard reset" first and then VBUS returning to 5 V.
    EXPECT_EQ(events[events.size() - 2], "hard reset");
    EXPECT_EQ(events.back(), "vbus 5000");
    model.detach();
    EXPECT_FALSE(model.send_hard_reset(now)) << "nothing to reset without a cable";
}

TEST_F(PdSource, SinkMessagesTheSourceDoesNotHandle) {
    negotiate(fixed_rdo(1, 1500));
    // repeated message ID (our GoodCRC was lost): acknowledged again, not acted on twice
    from_sink(sink_message(2, 1, {fixed_rdo(2, 1000)}));
    ASSERT_EQ(sent.size(), 2u);
    unsigned accept_id = sent[1][1] >> 1 & 7;
    sent.clear();
    // The same ID again is taken as a repeat: acknowledged, but with no second Accept.
    from_sink(sink_message(2, 1, {fixed_rdo(2, 1000)}));
    EXPECT_EQ(take(), source_control(1, 1)) << "only GoodCRC";
    from_sink(goodcrc(accept_id));
    run_until(now + 50);
    // Acknowledges the PS_RDY that arrived in the 50 ticks, reading its ID from the message.
    from_sink(goodcrc(sent.back()[1] >> 1 & 7));
    sent.clear();

    // a control message a source does not serve: Not_Supported at 3.0
    from_sink(sink_message(8, 2)); // Get_Sink_Cap
    ASSERT_EQ(sent.size(), 2u);
    // The message type is in the low five bits of the first header byte.
    EXPECT_EQ(sent[1][0] & 0x1F, 16) << "Not_Supported";
    from_sink(goodcrc(sent[1][1] >> 1 & 7));
    sent.clear();
    // an extended message: the same
    Bytes extended = sink_message(5, 3);
    // Sets the extended flag, which is bit 15 of the header and bit 7 of the second byte.
    extended[1] |= 0x80;
    extended.insert(extended.end(), {0x02, 0x80, 0x00, 0x00});
    from_sink(extended);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1][0] & 0x1F, 16);
    from_sink(goodcrc(sent[1][1] >> 1 & 7));
    sent.clear();
    // a message whose length disagrees with its header: no GoodCRC, as with a bad CRC
    Bytes broken = sink_message(2, 4, {fixed_rdo(1, 1000)});
    // Drops one byte of the object, leaving five bytes where the header promises six.
    broken.pop_back();
    from_sink(broken);
    EXPECT_TRUE(sent.empty());

    // a sink that speaks 2.0 gets Reject instead of Not_Supported
    from_sink(sink_message(2, 4, {fixed_rdo(1, 1000)}, 1));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], source_control(1, 4, 1)) << "GoodCRC at revision 2.0 from now on";
    from_sink(goodcrc(sent[1][1] >> 1 & 7));
    run_until(now + 50);
    from_sink(goodcrc(sent.back()[1] >> 1 & 7));
    sent.clear();
    // The same Get_Sink_Cap that got Not_Supported at 3.0 gets Reject after the sink spoke 2.0.
    from_sink(sink_message(8, 5, {}, 1));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1][0] & 0x1F, 4) << "Reject";
}

TEST_F(PdSource, AsksForSinkCapabilitiesAndSoftResetStartsOver) {
    // Refused until a contract exists, and nothing is sent.
    EXPECT_FALSE(model.ask_sink_capabilities(now)) << "no contract yet";
    negotiate(fixed_rdo(2, 3000));
    ASSERT_TRUE(model.ask_sink_capabilities(now));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0] & 0x1F, 8) << "Get_Sink_Cap";
    from_sink(goodcrc(sent[0][1] >> 1 & 7));
    // two fixed objects, 5 V 3 A (with the sink's flags in the upper bits) and 9 V 3 A
    from_sink(sink_message(4, 1, {1u << 26 | 1u << 28 | 100u << 10 | 300u, 180u << 10 | 300u}));
    EXPECT_EQ(model.sink_answers(), 1u);
    // The formatted text keeps voltage and current only, not the flag bits.
    EXPECT_EQ(pd::capabilities_format(model.sink_capabilities()), "5000:3000,9000:3000");

    sent.clear();
    from_sink(sink_message(13, 2)); // Soft_Reset
    ASSERT_EQ(sent.size(), 2u);
    // The soft reset restarts the source's message IDs, so the Accept has ID 0.
    EXPECT_EQ(sent[1], source_control(3, 0)) << "Accept with message ID 0";
    // Once the Accept is acknowledged, capabilities follow at once with ID 1, without the 200-tick
    // wait.
    from_sink(goodcrc(0));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2][0], 0xA1) << "then capabilities";
    EXPECT_EQ(sent[2][1] >> 1 & 7, 1);
}

TEST_F(PdSource, NewCapabilitiesAndPlainSource) {
    negotiate(fixed_rdo(2, 3000));
    sent.clear();
    std::vector<pd::Capability> caps;
    std::string error;
    ASSERT_TRUE(pd::capabilities_parse("5000:1500,12000:1500", &caps, &error));
    // During a contract the new list goes out at once instead of waiting for a timer.
    model.set_capabilities(caps, now);
    ASSERT_EQ(sent.size(), 1u) << "sent at once in a contract";
    // The header's ID 3 follows capabilities 0, Accept 1 and PS_RDY 2, and 0x96 is 150, which
    // gives 1500 mA for both objects.
    EXPECT_EQ(sent[0], Bytes({0xA1, 0x27, 0x96, 0x90, 0x01, 0x0C, 0x96, 0xC0, 0x03, 0x00}));

    // Ends the contract and returns VBUS to 5 V immediately.
    model.set_plain(2);
    EXPECT_EQ(model.contract().position, 0u);
    EXPECT_EQ(events.back(), "vbus 5000");
    EXPECT_EQ(model.advertisement(), 2u);
    sent.clear();
    run_until(now + 5000);
    EXPECT_TRUE(sent.empty()) << "a plain source says nothing";
    // The request goes unanswered, not even with a GoodCRC.
    from_sink(sink_message(2, 0, {fixed_rdo(1, 1000)}));
    EXPECT_TRUE(sent.empty()) << "and answers nothing";
}

struct ParseCase {
    const char* text;
    const char* error_part; // nullptr: valid, and formats back to the same text
};

class CapabilityText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CapabilityText, ParsesOrExplains) {
    std::vector<pd::Capability> caps;
    std::string error;
    bool ok = pd::capabilities_parse(GetParam().text, &caps, &error);
    if(GetParam().error_part == nullptr) {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(pd::capabilities_format(caps), GetParam().text);
        for(size_t i = 0; i < caps.size(); i++)
            EXPECT_EQ(pd::pdo_decode(pd::pdo_encode(caps[i], i == 0)), caps[i]) << "object round trip";
    } else {
        EXPECT_FALSE(ok);
        // A failure passes when the error text contains the expected fragment anywhere.
        EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
    }
}

// Seven objects pass and eight fail. An empty list and a trailing comma both fail as a missing
// element. Fixed voltages step in 50 mV, PPS voltages in 100 mV, and PPS current in 50 mA up to
// 6350.
INSTANTIATE_TEST_SUITE_P(
    Lists, CapabilityText,
    ::testing::Values(ParseCase{"5000:3000,9000:3000,pps:3300-11000:3000", nullptr},
                      ParseCase{"5000:900,var:5000-12000:2000,15000:5000", nullptr},
                      ParseCase{"5000:3000,5000:3000,5000:3000,5000:3000,5000:3000,5000:3000,5000:3000", nullptr},
                      ParseCase{"5000:3000,5000:3000,5000:3000,5000:3000,5000:3000,5000:3000,5000:3000,9000:3000",
                                "at most 7"},
                      ParseCase{"", "needs <mV>:<mA>"}, ParseCase{"5000", "needs <mV>:<mA>"},
                      ParseCase{"5000:abc", "bad current"}, ParseCase{"5001:3000", "multiple of 50"},
                      ParseCase{"pps:3300-11050:3000", "multiple of 100"}, ParseCase{"pps:11000-3300:3000", "range"},
                      ParseCase{"pps:3300-11000:6400", "multiple of 50 up to 6350"},
                      ParseCase{"bat:3000-4000:10", "unknown kind"}, ParseCase{"5000:3000,", "needs <mV>:<mA>"}));

} // namespace
