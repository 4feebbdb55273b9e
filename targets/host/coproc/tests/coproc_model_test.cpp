// The co-processor model's side of the link handshake and of resynchronisation, driven byte by
// byte as the board's lines would.

#include <coproc_model.h>
#include <intercom_frame.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

class CoprocModelTest : public ::testing::Test {
protected:
    CoprocModelTest() : model(io()) {}

    coproc::CoprocIo io() {
        coproc::CoprocIo io;
        io.link_send = [this](const uint8_t* data, size_t size) { sent.emplace_back(data, data + size); };
        io.irq_drive = [this](bool level) { requests += level ? 0 : 1; };
        io.status_light = [](uint8_t, uint8_t, uint8_t) {};
        return io;
    }

    // The main side's handshake: each leader byte on its own; returns the answers.
    std::vector<std::vector<uint8_t>> handshake() {
        sent.clear();
        for(uint8_t leader : {0x55, 0x55, 0xAA}) model.link_received(&leader, 1);
        return std::exchange(sent, {});
    }

    // Frames the model sends once the link carries frames again (it waits a little after the
    // handshake).
    std::vector<IntercomFrame> frames_after_handshake(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::vector<IntercomFrame> frames;
        while(frames.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, model.poll_timeout_ms())));
            model.poll();
            for(const auto& burst : std::exchange(sent, {})) {
                IntercomFrame frame;
                EXPECT_EQ(burst.size(), sizeof(frame));
                std::memcpy(&frame, burst.data(), std::min(burst.size(), sizeof(frame)));
                frames.push_back(frame);
            }
        }
        return frames;
    }

    std::vector<std::vector<uint8_t>> sent;
    int requests = 0; // falling edges on the request line
    coproc::CoprocModel model;
};

const std::vector<std::vector<uint8_t>> kAnswers = {{0x55}, {0x55}, {0xAA}};

TEST_F(CoprocModelTest, FrameOnItsWayWhenAResyncBeginsIsNoHandshake) {
    ASSERT_EQ(handshake(), kAnswers);
    model.request_resync();
    ASSERT_FALSE(model.synchronised());
    // the rest of a frame the main side was sending, its payload full of leader bytes
    IntercomFrame frame;
    const uint8_t payload[] = {0x55, 0xAA, 0x55, 0xAA};
    intercom_frame_fill(&frame, IntercomChannelCli, payload, sizeof(payload));
    std::memset(frame.data + sizeof(payload), 0xAA, sizeof(frame.data) - sizeof(payload));
    model.link_received(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame));
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(model.synchronised());
    // the handshake that follows is answered as usual
    EXPECT_EQ(handshake(), kAnswers);
    EXPECT_TRUE(model.synchronised());
}

TEST_F(CoprocModelTest, ResyncAskedForAgainDuringTheHandshakeKeepsItsProgress) {
    ASSERT_EQ(handshake(), kAnswers);
    model.request_resync();
    const uint8_t first = 0x55, second = 0xAA;
    model.link_received(&first, 1);
    model.request_resync(); // a second request while the main side is half-way
    model.link_received(&second, 1);
    EXPECT_EQ(std::exchange(sent, {}), (std::vector<std::vector<uint8_t>>{{0x55}, {0xAA}}));
    EXPECT_TRUE(model.synchronised());
}

TEST_F(CoprocModelTest, AnUnansweredRequestIsRepeatedUntilAHandshakeBegins) {
    ASSERT_EQ(handshake(), kAnswers);
    model.request_resync();
    ASSERT_EQ(requests, 1);
    // the main side missed it (it was finishing a handshake): nothing comes on the link
    const int wait = model.poll_timeout_ms();
    ASSERT_GT(wait, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    model.poll();
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(handshake(), kAnswers);
    EXPECT_EQ(model.poll_timeout_ms(), -1) << "answered: no more requests";
    EXPECT_EQ(requests, 2);
}

TEST_F(CoprocModelTest, ControlChangesDuringAResyncWaitForTheLinkAndKeepTheirOrder) {
    ASSERT_EQ(handshake(), kAnswers);
    model.request_resync();
    for(const char* line : {"encoder 1", "encoder -1", "button ok down"}) ASSERT_TRUE(model.control_event(line));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(handshake(), kAnswers); // nothing else goes out with the answers
    std::vector<IntercomFrame> frames = frames_after_handshake(3);
    ASSERT_EQ(frames.size(), 3u);
    const uint8_t expected[3][4] = {{2, 0, 1, 0}, {2, 0, 0xFF, 0xFF}, {0, 0, 0, 0}};
    for(size_t i = 0; i < 3; i++) {
        EXPECT_TRUE(intercom_frame_is_valid(&frames[i]));
        EXPECT_EQ(frames[i].channel, IntercomChannelInput);
        EXPECT_EQ(std::memcmp(frames[i].data, expected[i], 4), 0) << "frame " << i;
    }
}

} // namespace
