// The PD sink's glue as a scripted source sees it: the board's own source model is stopped and
// the test is the far end of the Type-C cable, sending frames byte by byte (built here, not with
// the firmware's encoder) and reading back what the device sends. Bad input from the source
// gets a log line and the documented answer; the service keeps working.

#include "power_fixture.h"

#include <cstdint>
#include <vector>

void power_test_surroundings(board::Surroundings& s) {
    s.usb_plugged = true; // fast charge at 3900 mV: PD starts with the first update
    s.battery_present = true;
    s.battery_mv = 3900;
}

namespace {

using Frame = std::vector<uint8_t>;

constexpr uint8_t kRev20 = 1, kRev30 = 2;
// control message types
constexpr uint8_t kGoodCrc = 1, kAccept = 3, kReject = 4, kPsRdy = 6, kGetSourceCap = 7, kNotSupported = 16;
// data message types
constexpr uint8_t kSourceCapabilities = 1, kRequest = 2, kAlert = 6;

struct Header {
    uint8_t type = 0;
    uint8_t count = 0;
    uint8_t id = 0;
    uint8_t revision = kRev30;
    bool source = true;
    bool dfp = true;
    bool extended = false;
};

Frame frame(const Header& h, const std::vector<uint32_t>& objects) {
    const uint16_t raw =
        static_cast<uint16_t>(h.type | (h.dfp ? 1 << 5 : 0) | h.revision << 6 | (h.source ? 1 << 8 : 0) |
                              (h.id & 7) << 9 | (h.count & 7) << 12 | (h.extended ? 1 << 15 : 0));
    Frame f = {static_cast<uint8_t>(raw & 0xFF), static_cast<uint8_t>(raw >> 8)};
    for(uint32_t o : objects)
        for(int i = 0; i < 4; i++) f.push_back(static_cast<uint8_t>(o >> (8 * i)));
    return f;
}

Frame control(uint8_t type, uint8_t id, uint8_t revision = kRev30) {
    return frame({type, 0, id, revision}, {});
}

uint32_t fixed_pdo(uint32_t mv, uint32_t ma) {
    return (mv / 50) << 10 | (ma / 10);
}

Frame source_caps(const std::vector<uint32_t>& pdos, uint8_t id) {
    return frame({kSourceCapabilities, static_cast<uint8_t>(pdos.size()), id}, pdos);
}

Header decode(const Frame& f) {
    const uint16_t raw = static_cast<uint16_t>(f.at(0) | f.at(1) << 8);
    Header h;
    h.type = raw & 0x1F;
    h.dfp = raw >> 5 & 1;
    h.revision = raw >> 6 & 3;
    h.source = raw >> 8 & 1;
    h.id = raw >> 9 & 7;
    h.count = raw >> 12 & 7;
    h.extended = raw >> 15 & 1;
    return h;
}

uint32_t object(const Frame& f, size_t i) {
    const size_t at = 2 + 4 * i;
    return static_cast<uint32_t>(f.at(at) | f.at(at + 1) << 8 | f.at(at + 2) << 16 | f.at(at + 3) << 24);
}

class ScriptedSource : public ::testing::Test {
protected:
    void SetUp() override {
        p = &PowerBoard::get();
        static bool taken_over = [this] {
            // wait until the device runs PD with the board's source, then take the cable over
            EXPECT_TRUE(eventually([&] { return p->log_count("Initializing USB PD") == 1; }, 5));
            p->board->pd_source.stop();
            return true;
        }();
        (void)taken_over;
        p->board->typec.set_far_end({[this](const Frame& f) {
                                         std::lock_guard lock(mutex);
                                         received.push_back(f);
                                     },
                                     [] {}, [](bool) {}});
        // a fresh attach with a 1.5 A advertisement: the sink starts over
        p->change([](board::Surroundings& s) { s.usb_plugged = false; });
        EXPECT_TRUE(eventually([&] { return p->pd_info().cc_line == 0; }, 3));
        p->board->typec.set_advertisement(2);
        p->change([](board::Surroundings& s) { s.usb_plugged = true; });
        EXPECT_TRUE(eventually([&] { return p->pd_info().passive_mode_current == 1500; }, 3));
        take();
    }

    void send(const Frame& f) { p->board->typec.send_to_board(f); }
    std::vector<Frame> take() {
        std::lock_guard lock(mutex);
        std::vector<Frame> out;
        out.swap(received);
        return out;
    }
    // what the device sent in answer to `f`, after a pause long enough for the service thread
    std::vector<Frame> answer(const Frame& f) {
        send(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return take();
    }
    size_t received_count() {
        std::lock_guard lock(mutex);
        return received.size();
    }
    std::vector<uint8_t> types(const std::vector<Frame>& frames) {
        std::vector<uint8_t> t;
        for(const auto& f : frames) t.push_back(decode(f).type);
        return t;
    }

    PowerBoard* p = nullptr;
    std::mutex mutex;
    std::vector<Frame> received;
};

TEST_F(ScriptedSource, BadOrUnexpectedMessagesGetALogLineAndTheDocumentedAnswer) {
    Frame long_caps = source_caps({fixed_pdo(5000, 3000), fixed_pdo(9000, 3000)}, 0);
    long_caps.insert(long_caps.end(), {0, 0, 0, 0}); // one object more than the header says
    Frame eight_caps = source_caps(std::vector<uint32_t>(7, fixed_pdo(5000, 3000)), 1);
    eight_caps.insert(eight_caps.end(), {0x2C, 0x91, 0x01, 0x00}); // an eighth object
    Header ext{kSourceCapabilities, 1, 2};
    ext.extended = true;
    Header from_sink{kGetSourceCap, 0, 3};
    from_sink.source = false;
    const struct {
        const char* name;
        Frame frame;
        std::vector<uint8_t> answer; // message types sent back, GoodCRC first
        const char* log;
    } cases[] = {
        {"header says 2 objects, 3 sent", long_caps, {}, "Malformed message of 14 bytes dropped"},
        {"eight capabilities", eight_caps, {}, "Malformed message of 34 bytes dropped"},
        {"a single byte", Frame{0x41}, {}, "Malformed message of 1 bytes dropped"},
        {"extended message", frame(ext, {0x12345678}), {kGoodCrc, kNotSupported}, "Unsupported ext msg 1"},
        {"data message the sink has no use for",
         frame({kAlert, 1, 4}, {0x01000000}),
         {kGoodCrc, kNotSupported},
         "Unsupported data msg 6"},
        {"control message the sink has no use for",
         control(kGetSourceCap, 5),
         {kGoodCrc, kNotSupported},
         "Unsupported control msg 7"},
        {"revision 2.0 source is answered with Reject",
         control(kGetSourceCap, 6, kRev20),
         {kGoodCrc, kReject},
         "Unsupported control msg 7"},
        {"a message not from a source is ignored", frame(from_sink, {}), {}, nullptr},
    };
    for(const auto& c : cases) {
        const size_t logged = c.log ? p->log_count(c.log) : 0;
        const auto sent = answer(c.frame);
        EXPECT_EQ(types(sent), c.answer) << c.name;
        if(!sent.empty()) {
            EXPECT_EQ(decode(sent[0]).id, decode(c.frame).id) << c.name << ": GoodCRC carries the id";
        }
        if(c.log) {
            EXPECT_EQ(p->log_count(c.log), logged + 1) << c.name << "\n" << p->log();
        }
    }
    PowerPdInfo pd = p->pd_info(); // still serving
    EXPECT_EQ(pd.cap_number, 0) << "nothing of the bad frames was taken as capabilities";
}

TEST_F(ScriptedSource, FiveVoltContractLeadsToNineVoltsAndItsInputLimit) {
    // 5 V 3 A and 9 V 2 A: the input limit must follow the contract, not the 1.5 A advertisement
    auto sent = answer(source_caps({fixed_pdo(5000, 3000), fixed_pdo(9000, 2000)}, 0));
    ASSERT_EQ(types(sent), (std::vector<uint8_t>{kGoodCrc, kRequest}));
    EXPECT_EQ(object(sent[1], 0) >> 28, 1u) << "object position 1 (5 V)";
    EXPECT_EQ(object(sent[1], 0) & 0x3FF, 300u) << "maximum current 3 A in 10 mA units";
    EXPECT_EQ(decode(sent[1]).source, false);

    answer(control(kGoodCrc, decode(sent[1]).id)); // the source acknowledges the request
    EXPECT_EQ(types(answer(control(kAccept, 1))), std::vector<uint8_t>{kGoodCrc});
    send(control(kPsRdy, 2));
    // the 5 V report makes the service ask for 9 V at the best current
    ASSERT_TRUE(eventually([&] { return received_count() >= 2; }, 2));
    sent = take();
    ASSERT_EQ(types(sent), (std::vector<uint8_t>{kGoodCrc, kRequest}));
    EXPECT_TRUE(eventually([&] { return p->charger_reg16(0x06) == 300; }, 2)) << "5 V 3 A contract";
    const Frame request = sent.back();
    EXPECT_EQ(decode(request).id, 1) << "message id advanced by the source's GoodCRC";
    EXPECT_EQ(object(request, 0) >> 28, 2u) << "object position 2 (9 V)";
    EXPECT_EQ(object(request, 0) & 0x3FF, 200u);

    answer(control(kGoodCrc, 1));
    answer(control(kAccept, 3));
    answer(control(kPsRdy, 4));
    EXPECT_TRUE(eventually([&] { return p->pd_info().voltage_set == 9000; }, 2));
    const PowerPdInfo pd = p->pd_info();
    EXPECT_EQ(pd.cap_id, 2);
    EXPECT_EQ(pd.current_max, 2000u);
    EXPECT_EQ(pd.cap_number, 2);
    EXPECT_EQ(pd.passive_mode_current, 1500u);
    EXPECT_EQ(p->charger_reg16(0x06), 200) << "input limit of the 9 V object";
    EXPECT_GE(p->log_count("USB PD Mode: 9.000V 2.000A"), 1u);
    EXPECT_GE(p->log_count("[2] fixed 9.000V 2.000A"), 1u);
}

TEST_F(ScriptedSource, HardResetsInALoopFallBackToThePassiveCurrentOnce) {
    const size_t fallbacks = p->log_count("Fallback to passive mode");
    const size_t resets = p->log_count("HRST");
    // a 5 V 3 A contract first, so the input limit shows it, then resets back to back
    auto sent = answer(source_caps({fixed_pdo(5000, 3000)}, 0));
    ASSERT_EQ(types(sent), (std::vector<uint8_t>{kGoodCrc, kRequest}));
    answer(control(kGoodCrc, decode(sent[1]).id));
    answer(control(kAccept, 1));
    answer(control(kPsRdy, 2));
    ASSERT_TRUE(eventually([&] { return p->charger_reg16(0x06) == 300; }, 2));
    for(int i = 0; i < 10; i++) {
        p->board->typec.hard_reset_to_board();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_TRUE(eventually([&] { return p->log_count("Fallback to passive mode") == fallbacks + 1; }, 2)) << p->log();
    EXPECT_EQ(p->log_count("HRST"), resets + 3) << "resets after the fallback are not heard";
    EXPECT_TRUE(eventually([&] { return p->charger_reg16(0x06) == 150; }, 2)) << "input limit at the passive 1.5 A";
    const PowerPdInfo pd = p->pd_info();
    EXPECT_EQ(pd.voltage_set, 5000u);
    EXPECT_EQ(pd.current_max, 1500u);
    EXPECT_EQ(pd.cap_id, 0);
    // reception is off: the source's messages reach nobody, nothing is answered
    EXPECT_TRUE(answer(source_caps({fixed_pdo(5000, 3000)}, 1)).empty());
    EXPECT_EQ(p->log_count("Fallback to passive mode"), fallbacks + 1) << "one fallback, however many resets";
}

} // namespace
