/*
 * Tests the USB PD sink in two parts. A parameterized table runs pd_capabilities_parse and then
 * pd_request_select on lists of source objects. Scenario tests then drive one PdSink through
 * pd_sink_cc_state, pd_sink_message, pd_sink_request, pd_sink_keep_alive_expired and
 * pd_sink_hard_reset. Each call returns a PdSinkActions (message to transmit, contract report,
 * notes, timer action, reception line), and the tests check it together with the sink's own
 * fields. The order of calls in each scenario is the protocol sequence the sink expects: source
 * capabilities, then GoodCRC or Accept, then PS_RDY.
 */
#include <usb_pd/pd_sink.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Source objects shared by the tables. The last three are raw words that the parser stores none
// of: the OnlyReservedKinds row expects Empty with nothing stored.
const uint32_t kF5v3a = pd_pdo_fixed(5000, 3000);
const uint32_t kF9v3a = pd_pdo_fixed(9000, 3000);
const uint32_t kF9v2a = pd_pdo_fixed(9000, 2000);
const uint32_t kF9v1a5 = pd_pdo_fixed(9000, 1500);
const uint32_t kPps = pd_pdo_pps(3300, 11000, 3000);
const uint32_t kBattery = 0x4001912Cu;
const uint32_t kVariable = 0x8001912Cu;
const uint32_t kAvs = 0xD0DC213Cu; // augmented, not PPS

// One row of the selection table: the offered objects, the expected parse result and stored count,
// the voltage and current handed to pd_request_select, and the expected choice.
struct CapsCase {
    std::string name;
    std::vector<uint32_t> pdos;
    PdCapsParse parse;
    unsigned stored;
    uint32_t voltage_mv;
    uint32_t current_ma;
    uint8_t position; // 0: nothing suitable
    // Compared only when position is nonzero; rows that expect no choice leave it 0.
    uint32_t rdo;
};

// An empty fixture: every case comes from the CapsCase parameter.
class PdCapsTable : public ::testing::TestWithParam<CapsCase> {};

// The choice is read only when selection succeeds, so a row expecting no match never looks at a
// stale choice.
TEST_P(PdCapsTable, ParseAndSelect) {
    const CapsCase& c = GetParam();
    PdCapabilities caps;
    EXPECT_EQ(pd_capabilities_parse(c.pdos, &caps), c.parse);
    EXPECT_EQ(caps.cap_number, c.stored);
    PdRequestChoice choice;
    // A current of 0 asks for what the object offers. For example, Fixed5And9Ask9 expects the word
    // that pd_rdo_fixed(2, 3000, 3000) yields, and CurrentCappedAt3A expects the same word for a 5
    // A offer as Fixed5And9Ask5 does for a 3 A one.
    const bool found = pd_request_select(caps, c.voltage_mv, c.current_ma, &choice);
    ASSERT_EQ(found, c.position != 0);
    if(!found) return;
    EXPECT_EQ(choice.position, c.position);
    EXPECT_EQ(choice.rdo, c.rdo);
}

// Positions count every offered object, including those the parser drops.
// ReservedKindsKeepPositions stores 2 objects yet picks the PPS at position 5 for 6 V, which lies
// inside 3.3 to 11 V. FixedPreferredOverPps takes the fixed 9 V at position 3 over the PPS at 2.
// FixedTooWeakThenPps skips 9 V at 1.5 A when 2 A is asked for and falls to the PPS. In
// EightObjectsClipped only 7 of the 8 objects are stored, so the dropped 12 V object cannot be
// selected.
INSTANTIATE_TEST_SUITE_P(
    Sources, PdCapsTable,
    ::testing::Values(
        CapsCase{"Fixed5And9Ask9", {kF5v3a, kF9v3a}, PdCapsParse::Ok, 2, 9000, 0, 2, 0x2304B12Cu},
        CapsCase{"Fixed5And9Ask5", {kF5v3a, kF9v3a}, PdCapsParse::Ok, 2, 5000, 0, 1, 0x1304B12Cu},
        CapsCase{"Fixed5And9Ask12", {kF5v3a, kF9v3a}, PdCapsParse::Ok, 2, 12000, 0, 0, 0},
        CapsCase{"PpsRange", {kF5v3a, kPps}, PdCapsParse::Ok, 2, 9000, 2000, 2, 0x23038428u},
        CapsCase{"PpsAboveRange", {kF5v3a, kPps}, PdCapsParse::Ok, 2, 11100, 0, 0, 0},
        CapsCase{"FixedPreferredOverPps", {kF5v3a, kPps, kF9v2a}, PdCapsParse::Ok, 3, 9000, 0, 3, 0x330320C8u},
        CapsCase{"FixedTooWeakThenPps", {kF5v3a, kF9v1a5, kPps}, PdCapsParse::Ok, 3, 9000, 2000, 3, 0x33038428u},
        CapsCase{
            "LastFixedWithEnoughCurrent", {kF5v3a, kF9v3a, kF9v2a}, PdCapsParse::Ok, 3, 9000, 2500, 2, 0x2303E8FAu},
        CapsCase{"CurrentCappedAt3A", {pd_pdo_fixed(5000, 5000)}, PdCapsParse::Ok, 1, 5000, 0, 1, 0x1304B12Cu},
        CapsCase{"ZeroObjects", {}, PdCapsParse::Empty, 0, 5000, 0, 0, 0},
        CapsCase{"OnlyReservedKinds", {kBattery, kVariable, kAvs}, PdCapsParse::Empty, 0, 5000, 0, 0, 0},
        CapsCase{"ReservedKindsKeepPositions",
                 {kF5v3a, kBattery, kVariable, kAvs, kPps},
                 PdCapsParse::Ok,
                 2,
                 6000,
                 0,
                 5,
                 0x5302583Cu},
        CapsCase{"EightObjectsClipped",
                 {kF5v3a, pd_pdo_fixed(6000, 3000), pd_pdo_fixed(7000, 3000), pd_pdo_fixed(8000, 3000), kF9v3a,
                  pd_pdo_fixed(10000, 3000), pd_pdo_fixed(11000, 3000), pd_pdo_fixed(12000, 3000)},
                 PdCapsParse::Clipped,
                 7,
                 12000,
                 0,
                 0,
                 0}),
    [](const auto& info) { return info.param.name; });

// A sink attached on CC1 with a 3 A advertisement that has received `pdos` and sent its 5 V request.
PdSink attached_with(std::vector<uint32_t> pdos, PdRevision revision = PdRevision::Rev30) {
    PdSink s;
    // In these tests the arguments are per-line levels: 3 on the first line gives a 3 A report, 2
    // on the second gives 1.5 A, and 0 on both gives 500 mA with caps cleared.
    pd_sink_cc_state(&s, 3, 0);
    PdMessage caps = pd_message_data(PdDataType::SourceCapabilities, revision, 0, pdos);
    caps.header.power_role_source = caps.header.data_role_dfp = true;
    // The returned request is dropped and no GoodCRC or Accept follows, so callers start with that
    // request still outstanding.
    pd_sink_message(&s, caps);
    return s;
}

// Every helper message has message ID 0 and carries the source and DFP flags, so the sink
// processes it.
PdMessage from_source(PdControlType type, PdRevision revision = PdRevision::Rev30) {
    PdMessage m = pd_message_control(type, revision, 0);
    m.header.power_role_source = m.header.data_role_dfp = true;
    return m;
}

} // namespace

TEST(PdSink, AttachNegotiatesFiveVoltsThenNine) {
    PdSink s;
    // Attaching reports 5 V on the advertised current before any PD message arrives.
    PdSinkActions a = pd_sink_cc_state(&s, 0, 2);
    EXPECT_TRUE(a.notes & PdSinkNoteCcChange);
    EXPECT_TRUE(a.reception_changed);
    EXPECT_EQ(a.reception_line, 2);
    EXPECT_TRUE(a.report);
    EXPECT_EQ(a.report_voltage_mv, 5000u);
    EXPECT_EQ(a.report_current_ma, 1500u) << "1.5 A advertisement";
    EXPECT_FALSE(pd_sink_cc_state(&s, 0, 2).notes & PdSinkNoteCcChange) << "same line: nothing happens";

    PdMessage caps =
        pd_message_data(PdDataType::SourceCapabilities, PdRevision::Rev30, 0, std::vector<uint32_t>{kF5v3a, kF9v3a});
    caps.header.power_role_source = caps.header.data_role_dfp = true;
    a = pd_sink_message(&s, caps);
    ASSERT_TRUE(a.transmit.has_value());
    EXPECT_TRUE(a.transmit->is_data(PdDataType::Request));
    // The first request after capabilities is for 5 V, with message ID 0 and the sink power role.
    EXPECT_EQ(a.transmit->objects[0], 0x1304B12Cu);
    EXPECT_EQ(a.transmit->header.message_id, 0);
    EXPECT_FALSE(a.transmit->header.power_role_source);
    EXPECT_EQ(s.caps.cap_number, 2);

    pd_sink_message(&s, from_source(PdControlType::GoodCrc));
    EXPECT_EQ(s.tx_message_id, 1);
    // Accept already records the position, but the contract is reported only on PS_RDY, now at the
    // full 3 A.
    pd_sink_message(&s, from_source(PdControlType::Accept));
    EXPECT_EQ(s.cap_id_current, 1);
    a = pd_sink_message(&s, from_source(PdControlType::PsRdy));
    ASSERT_TRUE(a.report);
    EXPECT_EQ(a.report_voltage_mv, 5000u);
    EXPECT_EQ(a.report_current_ma, 3000u);

    // A fixed contract needs no keep-alive, so the timer is stopped.
    a = pd_sink_request(&s, 9000, 0);
    ASSERT_TRUE(a.transmit.has_value());
    EXPECT_EQ(a.transmit->objects[0], 0x2304B12Cu);
    EXPECT_EQ(a.transmit->header.message_id, 1);
    EXPECT_EQ(a.keep_alive, PdTimerAction::Stop);
    EXPECT_TRUE(a.notes & PdSinkNoteRequestFixed);
    pd_sink_message(&s, from_source(PdControlType::Accept));
    a = pd_sink_message(&s, from_source(PdControlType::PsRdy));
    EXPECT_EQ(s.cap_id_current, 2);
    EXPECT_EQ(a.report_voltage_mv, 9000u);

    // Each round sends a fresh 5 V request. After Reject or Wait, PS_RDY reports nothing and the 9
    // V position stays.
    for(PdControlType refusal : {PdControlType::Reject, PdControlType::Wait}) {
        ASSERT_TRUE(pd_sink_request(&s, 5000, 0).transmit.has_value());
        a = pd_sink_message(&s, from_source(refusal));
        EXPECT_FALSE(a.transmit.has_value()) << "a refusal of our request is not answered";
        EXPECT_TRUE(a.notes & PdSinkNoteRequestRefused);
        EXPECT_FALSE(pd_sink_message(&s, from_source(PdControlType::PsRdy)).report);
        EXPECT_EQ(s.cap_id_current, 2) << "the 9 V contract stays";
    }

    // 15 V is not offered, so nothing is sent and only the note tells the caller.
    a = pd_sink_request(&s, 15000, 0);
    EXPECT_FALSE(a.transmit.has_value());
    EXPECT_TRUE(a.notes & PdSinkNoteNoCapability);

    // Detaching on both lines turns reception off, reports 500 mA and forgets both caps and
    // contract.
    a = pd_sink_cc_state(&s, 0, 0);
    EXPECT_EQ(a.reception_line, 0);
    EXPECT_EQ(a.report_current_ma, 500u);
    EXPECT_EQ(s.caps.cap_number, 0);
    EXPECT_EQ(s.cap_id_current, 0);
}

TEST(PdSink, PpsKeepAliveResendsTheRequestQuietly) {
    PdSink s = attached_with({kF5v3a, kPps});
    // A PPS request starts the keep-alive timer instead of stopping it.
    PdSinkActions a = pd_sink_request(&s, 9000, 2000);
    ASSERT_TRUE(a.transmit.has_value());
    EXPECT_EQ(a.keep_alive, PdTimerAction::Start);
    EXPECT_TRUE(a.notes & PdSinkNoteRequestPps);
    pd_sink_message(&s, from_source(PdControlType::Accept));
    EXPECT_TRUE(pd_sink_message(&s, from_source(PdControlType::PsRdy)).report);

    // Each expiry sends again the word from the PpsRange row and re-arms the timer. The completed
    // exchange clears s.keep_alive without a new report.
    for(int round = 0; round < 2; round++) {
        a = pd_sink_keep_alive_expired(&s);
        ASSERT_TRUE(a.transmit.has_value());
        EXPECT_EQ(a.transmit->objects[0], 0x23038428u);
        EXPECT_EQ(a.keep_alive, PdTimerAction::Start) << "one-shot timer armed again";
        pd_sink_message(&s, from_source(PdControlType::Accept));
        a = pd_sink_message(&s, from_source(PdControlType::PsRdy));
        EXPECT_FALSE(a.report) << "a keep-alive does not report a new contract";
        EXPECT_FALSE(s.keep_alive);
    }

    // Moving to a fixed contract stops the timer, and a later expiry has nothing to resend.
    a = pd_sink_request(&s, 5000, 0);
    EXPECT_EQ(a.keep_alive, PdTimerAction::Stop);
    EXPECT_FALSE(pd_sink_keep_alive_expired(&s).transmit.has_value()) << "no keep-alive for a fixed contract";
}

// Unhandled messages get NotSupported under revision 3.0 and Reject under 2.0. The reply carries
// the received revision, notes holds exactly one flag, and note_value holds the message type
// number.
TEST(PdSink, UnhandledMessagesAnsweredByRevision) {
    struct Case {
        const char* what;
        PdRevision revision;
        uint8_t type;
        uint8_t objects;
        bool extended;
        PdControlType reply;
        uint32_t note;
    };
    const Case cases[] = {
        {"ping rev 3", PdRevision::Rev30, 5, 0, false, PdControlType::NotSupported, PdSinkNoteUnsupportedControl},
        {"ping rev 2", PdRevision::Rev20, 5, 0, false, PdControlType::Reject, PdSinkNoteUnsupportedControl},
        {"reserved control", PdRevision::Rev30, 30, 0, false, PdControlType::NotSupported,
         PdSinkNoteUnsupportedControl},
        {"vendor defined", PdRevision::Rev30, 15, 1, false, PdControlType::NotSupported, PdSinkNoteUnsupportedData},
        {"vendor defined rev 2", PdRevision::Rev20, 15, 1, false, PdControlType::Reject, PdSinkNoteUnsupportedData},
        {"extended", PdRevision::Rev30, 1, 2, true, PdControlType::NotSupported, PdSinkNoteUnsupportedExt},
    };
    for(const Case& c : cases) {
        // A fresh sink per row, attached at that row's revision, so replies cannot depend on an
        // earlier case.
        PdSink s = attached_with({kF5v3a}, c.revision);
        PdMessage m;
        m.header.type = c.type;
        m.header.object_count = c.objects;
        m.header.extended = c.extended;
        m.header.revision = c.revision;
        m.header.power_role_source = m.header.data_role_dfp = true;
        PdSinkActions a = pd_sink_message(&s, m);
        ASSERT_TRUE(a.transmit.has_value()) << c.what;
        EXPECT_TRUE(a.transmit->is_control(c.reply)) << c.what;
        EXPECT_EQ(a.transmit->header.revision, c.revision) << c.what;
        EXPECT_EQ(a.notes, c.note) << c.what;
        EXPECT_EQ(a.note_value, c.type) << c.what;
    }
}

// Get_Sink_Cap is answered with two objects for this two-object offer, the first equal to
// pd_pdo_fixed(5000, 3000).
TEST(PdSink, SinkCapabilitiesSoftResetAndForeignMessages) {
    PdSink s = attached_with({kF5v3a, kF9v3a});
    PdSinkActions a = pd_sink_message(&s, from_source(PdControlType::GetSinkCap));
    ASSERT_TRUE(a.transmit.has_value());
    ASSERT_TRUE(a.transmit->is_data(PdDataType::SinkCapabilities));
    ASSERT_EQ(a.transmit->header.object_count, 2);
    EXPECT_EQ(a.transmit->objects[0], 0x0001912Cu);
    EXPECT_EQ(a.transmit->objects[1], 0x0002D12Cu);

    pd_sink_message(&s, from_source(PdControlType::GoodCrc));
    pd_sink_message(&s, from_source(PdControlType::Accept));
    // A soft reset is accepted with message ID 0 and clears the contract position that Accept had
    // set to 1.
    a = pd_sink_message(&s, from_source(PdControlType::SoftReset));
    ASSERT_TRUE(a.transmit.has_value());
    EXPECT_TRUE(a.transmit->is_control(PdControlType::Accept));
    EXPECT_EQ(a.transmit->header.message_id, 0);
    EXPECT_EQ(s.cap_id_current, 0);

    // Only the power role is changed; the data role stays DFP, yet the sink still stays silent.
    PdMessage from_sink = from_source(PdControlType::Ping);
    from_sink.header.power_role_source = false;
    EXPECT_FALSE(pd_sink_message(&s, from_sink).transmit.has_value()) << "only a source in the DFP role is heard";
}

TEST(PdSink, ThreeConsecutiveHardResetsFallBackToPassiveCurrent) {
    PdSink s = attached_with({kF5v3a, kF9v3a});
    // The first two hard resets only note the reset, stop the timer and return the requested
    // voltage to 5 V.
    for(unsigned i = 1; i <= 2; i++) {
        PdSinkActions a = pd_sink_hard_reset(&s);
        EXPECT_TRUE(a.notes & PdSinkNoteHardReset);
        EXPECT_FALSE(a.notes & PdSinkNoteFallback) << i;
        EXPECT_EQ(a.keep_alive, PdTimerAction::Stop);
        EXPECT_EQ(s.requested_voltage_mv, 5000u);
    }
    // The third reset falls back: reception is switched off, the CC advertisement of 5 V at 3 A is
    // reported, and requests are refused. A fourth reset does not fall back again.
    PdSinkActions a = pd_sink_hard_reset(&s);
    EXPECT_TRUE(a.notes & PdSinkNoteFallback);
    EXPECT_TRUE(a.reception_changed);
    EXPECT_EQ(a.reception_line, 0);
    ASSERT_TRUE(a.report);
    EXPECT_EQ(a.report_voltage_mv, 5000u);
    EXPECT_EQ(a.report_current_ma, 3000u) << "the cable's 3 A advertisement";
    EXPECT_FALSE(pd_sink_request(&s, 9000, 0).transmit.has_value());
    EXPECT_FALSE(pd_sink_hard_reset(&s).notes & PdSinkNoteFallback) << "fallen back once";

    // Detaching and attaching again clears both the fallback flag and the reset count.
    pd_sink_cc_state(&s, 0, 0);
    pd_sink_cc_state(&s, 3, 0);
    EXPECT_FALSE(s.fallback) << "a new attach starts over";
    EXPECT_EQ(s.hard_reset_count, 0u);
}

// A full contract (capabilities, Accept, PS_RDY) after two resets restarts the count, so three
// more resets are needed before fallback.
TEST(PdSink, AContractBetweenHardResetsRestartsTheCount) {
    PdSink s = attached_with({kF5v3a});
    pd_sink_hard_reset(&s);
    pd_sink_hard_reset(&s);
    PdMessage caps =
        pd_message_data(PdDataType::SourceCapabilities, PdRevision::Rev30, 0, std::vector<uint32_t>{kF5v3a});
    caps.header.power_role_source = caps.header.data_role_dfp = true;
    pd_sink_message(&s, caps);
    pd_sink_message(&s, from_source(PdControlType::Accept));
    pd_sink_message(&s, from_source(PdControlType::PsRdy));
    EXPECT_FALSE(pd_sink_hard_reset(&s).notes & PdSinkNoteFallback);
    EXPECT_FALSE(pd_sink_hard_reset(&s).notes & PdSinkNoteFallback);
    EXPECT_TRUE(pd_sink_hard_reset(&s).notes & PdSinkNoteFallback);
}
