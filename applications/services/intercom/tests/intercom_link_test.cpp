// The intercom service against the co-processor model at the far end of the board's lines.

#include "coproc_link_fixture.h"

namespace {

class IntercomLink : public ::testing::Test {
protected:
    void SetUp() override {
        link = &Link::get();
        received.clear();
        intercom_set_rx_callback(link->intercom, IntercomChannelDebug, collect, &received);
    }
    void TearDown() override {
        intercom_set_rx_callback(link->intercom, IntercomChannelDebug, nullptr, nullptr);
        intercom_error_handling_enable(link->intercom);
    }

    // The model echoes the debug channel, so what is sent comes back frame by frame.
    void expect_echo(const std::vector<uint8_t>& data, const std::vector<size_t>& frames) {
        ASSERT_EQ(intercom_tx(link->intercom, IntercomChannelDebug, data.data(), data.size(), QuonWaitForever),
                  data.size());
        ASSERT_TRUE(eventually([&] { return received.total() >= data.size(); }, 5.0));
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.sizes, frames);
        EXPECT_EQ(received.bytes, data);
    }

    static std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
        std::vector<uint8_t> data(size);
        for(size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(seed + i * 7);
        return data;
    }

    Link* link = nullptr;
    Received received;
};

struct SplitCase {
    size_t size;
    std::vector<size_t> frames;
};

// Readable test names (the default prints the vector's bytes, pointers included).
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.size << " bytes";
}

class IntercomSplit : public IntercomLink, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(IntercomSplit, SplitsIntoFramesOfAtMost1019Bytes) {
    expect_echo(pattern(GetParam().size, static_cast<uint8_t>(GetParam().size)), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IntercomSplit,
                         ::testing::Values(SplitCase{1, {1}}, SplitCase{1019, {1019}}, SplitCase{1020, {1019, 1}},
                                           SplitCase{2100, {1019, 1019, 62}}));

TEST_F(IntercomLink, FramesForChannelsWithoutCallbackAreDroppedAndReceptionGoesOn) {
    link->with_model([](coproc::CoprocModel& m) {
        m.send_frame(7, "nobody listens", 14);    // a channel without callback
        m.send_frame(200, "no such channel", 15); // a channel byte beyond the table
        m.send_frame(IntercomChannelDebug, "after", 5);
    });
    ASSERT_TRUE(eventually([&] { return received.total() >= 5; }));
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(std::string(received.bytes.begin(), received.bytes.end()), "after");
}

TEST_F(IntercomLink, BurstOfFramesFromTheCoprocessorArrivesWhole) {
    link->with_model([](coproc::CoprocModel& m) {
        for(int i = 0; i < 100; i++) {
            uint8_t byte = static_cast<uint8_t>(i);
            m.send_frame(IntercomChannelDebug, &byte, 1);
        }
    });
    EXPECT_TRUE(eventually([&] { return received.total() >= 100; }));
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.bytes.size(), 100u);
    for(size_t i = 0; i < 100; i++) EXPECT_EQ(received.bytes[i], i);
}

TEST_F(IntercomLink, BadFramesAreOnlyLoggedWhileErrorHandlingIsDisabled) {
    intercom_error_handling_disable(link->intercom);
    link->with_model([](coproc::CoprocModel& m) {
        m.corrupt_next_frame();
        m.send_frame(IntercomChannelDebug, "corrupt", 7);
    });
    ASSERT_TRUE(
        eventually([&] { return link->log_text().find("Intercom error in disabled state: 1") != std::string::npos; }));
    EXPECT_EQ(received.total(), 0u);

    // a size beyond the payload, with the check a sender would compute over what exists
    IntercomFrame frame;
    std::vector<uint8_t> payload = pattern(INTERCOM_FRAME_DATA_SIZE, 2);
    intercom_frame_fill(&frame, IntercomChannelDebug, payload.data(), payload.size());
    uint16_t size = 1020;
    std::memcpy(reinterpret_cast<uint8_t*>(&frame) + 1, &size, 2);
    frame.check = intercom_crc16(0, &frame, 3 + INTERCOM_FRAME_DATA_SIZE);
    size_t before = link->log_text().size();
    link->send_raw(frame);
    ASSERT_TRUE(eventually(
        [&] { return link->log_text().find("Intercom error in disabled state: 1", before) != std::string::npos; }));
    EXPECT_EQ(received.total(), 0u);

    // reception goes on
    expect_echo(pattern(10, 1), {10});
}

TEST_F(IntercomLink, SurvivesAResynchronisationAskedByTheCoprocessor) {
    expect_echo(pattern(100, 3), {100});
    received.clear();
    link->with_model([](coproc::CoprocModel& m) { m.request_resync(); });
    bool synced = eventually([&] {
        bool s = false;
        link->with_model([&](coproc::CoprocModel& m) { s = m.synchronised(); });
        return s;
    });
    ASSERT_TRUE(synced);
    expect_echo(pattern(1500, 9), {1019, 481});
}

TEST_F(IntercomLink, ShortCountWhenTheSlotIsNotFreeInTime) {
    // a silent co-processor stalls the frames once the line's buffer is full; a bounded
    // caller gets back what went out before its time ran out
    intercom_error_handling_disable(link->intercom);
    link->with_model([](coproc::CoprocModel& m) { m.set_silent(true); });
    std::vector<uint8_t> data = pattern(1019 * 400, 5);
    uint32_t start = quon_get_tick();
    size_t sent = intercom_tx(link->intercom, 14, data.data(), data.size(), 300);
    uint32_t took = quon_get_tick() - start;
    EXPECT_LT(sent, data.size());
    EXPECT_EQ(sent % 1019, 0u);
    EXPECT_GE(took, 300u);
    EXPECT_LT(took, 3000u);
    // the watchdog notices the stalled transfer: logged only, as error handling is off
    EXPECT_TRUE(eventually(
        [&] { return link->log_text().find("Intercom error in disabled state: 2") != std::string::npos; }, 5.0));
    link->with_model([](coproc::CoprocModel& m) { m.set_silent(false); });
}

} // namespace
