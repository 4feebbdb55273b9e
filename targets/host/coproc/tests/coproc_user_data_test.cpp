// The co-processor's user data and its answers on the backup channel, message by message.

#include <coproc_user_data.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using coproc::BackupCmd;

// One outgoing message as the sink decodes it, with data trimmed to its size field.
struct Message {
    uint32_t cmd, address, size;
    std::vector<uint8_t> data;
};

// Writes cmd, address and size little-endian at offsets 0, 4 and 8, then fills the rest with fill;
// Write at 512 puts 00 02 00 00 in bytes 4..7.
std::vector<uint8_t> request(BackupCmd cmd, uint32_t address = 0, uint32_t size = 0, uint8_t fill = 0) {
    std::vector<uint8_t> m(coproc::kBackupMessageSize, 0);
    const uint32_t fields[3] = {static_cast<uint32_t>(cmd), address, size};
    for(int f = 0; f < 3; f++)
        for(int i = 0; i < 4; i++) m[f * 4 + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
    std::fill(m.begin() + 12, m.end(), fill);
    return m;
}

class UserData : public ::testing::Test {
protected:
    void SetUp() override {
        // A per-process folder, cleared before and after each test, so every test starts with no
        // stored user data.
        dir = std::filesystem::temp_directory_path() / ("coproc-user-data-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        service = std::make_unique<coproc::UserDataService>(dir.string(), sink(), nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    coproc::UserDataService::Send sink() {
        return [this](const uint8_t* bytes, size_t size) {
            // An ASSERT inside the lambda returns from the lambda only, so a wrongly sized message
            // fails the test but is not recorded.
            ASSERT_EQ(size, coproc::kBackupMessageSize);
            Message m;
            std::memcpy(&m.cmd, bytes, 4);
            std::memcpy(&m.address, bytes + 4, 4);
            std::memcpy(&m.size, bytes + 8, 4);
            ASSERT_LE(m.size, coproc::kBackupBlockSize);
            // Only size bytes are kept, so messages compare by their meaningful data.
            m.data.assign(bytes + 12, bytes + 12 + m.size);
            sent.push_back(m);
        };
    }

    // Sends one request; returns the messages it brought.
    std::vector<Message> send(const std::vector<uint8_t>& message) {
        // Answers arrive through the sink during message_received, so they are all collected by
        // the time it returns.
        sent.clear();
        service->message_received(message.data(), message.size());
        return std::exchange(sent, {});
    }
    uint32_t answer_to(const std::vector<uint8_t>& message) {
        auto got = send(message);
        EXPECT_EQ(got.size(), 1u);
        // Returns 0xFFFFFFFF when nothing came back, so comparisons with Ask or Nack fail rather
        // than reading past the vector.
        return got.empty() ? 0xFFFFFFFF : got[0].cmd;
    }

    std::vector<uint8_t> file() const {
        std::ifstream in(coproc::user_data_path(dir.string()), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Ask, then the streamed block put together; checks the addresses run in order.
    std::vector<uint8_t> read_all() {
        auto got = send(request(BackupCmd::Read));
        EXPECT_FALSE(got.empty());
        if(got.empty()) return {};
        EXPECT_EQ(got[0].cmd, static_cast<uint32_t>(BackupCmd::Ask));
        std::vector<uint8_t> data;
        for(size_t i = 1; i < got.size(); i++) {
            EXPECT_EQ(got[i].cmd, static_cast<uint32_t>(BackupCmd::Read));
            // Each block's address must equal the number of bytes gathered so far: 0, 512, 1024
            // and onward.
            EXPECT_EQ(got[i].address, data.size());
            data.insert(data.end(), got[i].data.begin(), got[i].data.end());
        }
        return data;
    }

    std::filesystem::path dir;
    std::vector<Message> sent;
    std::unique_ptr<coproc::UserDataService> service;
};

constexpr uint32_t kAsk = static_cast<uint32_t>(BackupCmd::Ask);
constexpr uint32_t kNack = static_cast<uint32_t>(BackupCmd::Nack);

TEST_F(UserData, FirstUseKeepsRandomDataThatReadStreamsInBlocksOf512) {
    const std::vector<uint8_t> kept = file();
    // The service creates the file in its constructor, so it already exists before any message.
    ASSERT_EQ(kept.size(), coproc::kUserDataSize);
    // Data made of one repeated byte fails this check.
    EXPECT_NE(std::count(kept.begin(), kept.end(), kept[0]), static_cast<long>(kept.size())); // not one value
    EXPECT_EQ(answer_to(request(BackupCmd::NwpInit)), kAsk);
    auto got = send(request(BackupCmd::Read));
    // 40 full blocks of 512 bytes make 20480, the size the other tests rely on.
    ASSERT_EQ(got.size(), 41u); // Ask and 40 blocks
    EXPECT_EQ(got[1].size, 512u);
    EXPECT_EQ(answer_to(request(BackupCmd::NwpDeinit)), kAsk);
    // After NwpDeinit, a fresh NwpInit is accepted and the data reads back unchanged.
    EXPECT_EQ(answer_to(request(BackupCmd::NwpInit)), kAsk);
    EXPECT_EQ(read_all(), kept);
    // a new co-processor run on the same state folder has the same data
    coproc::UserDataService again(dir.string(), sink(), nullptr);
    EXPECT_EQ(again.data(), kept);
}

TEST_F(UserData, WipeAndWritesReplaceTheDataInTheStateFolder) {
    EXPECT_EQ(answer_to(request(BackupCmd::NwpInit)), kAsk);
    EXPECT_EQ(answer_to(request(BackupCmd::UserDataWipe)), kAsk);
    // A wipe sets every byte to 0xFF and stores it immediately.
    EXPECT_EQ(file(), std::vector<uint8_t>(coproc::kUserDataSize, 0xFF));
    // Block n is filled with the value n, so offset 1024 writes 512 bytes of 2.
    for(uint32_t offset = 0; offset < coproc::kUserDataSize; offset += 512)
        ASSERT_EQ(answer_to(request(BackupCmd::Write, offset, 512, static_cast<uint8_t>(offset / 512))), kAsk);
    std::vector<uint8_t> expected;
    for(int block = 0; block < 40; block++) expected.insert(expected.end(), 512, static_cast<uint8_t>(block));
    EXPECT_EQ(file(), expected);
    EXPECT_EQ(read_all(), expected);
}

TEST_F(UserData, RefusedRequestsAreNackedAndChangeNothing) {
    // Kept so the end of the test can show that no refused request touched the file.
    const std::vector<uint8_t> kept = file();
    // before NwpInit every command but NwpInit is refused
    for(BackupCmd cmd : {BackupCmd::Read, BackupCmd::UserDataWipe, BackupCmd::NwpDeinit})
        EXPECT_EQ(answer_to(request(cmd)), kNack) << static_cast<int>(cmd);
    EXPECT_EQ(answer_to(request(BackupCmd::Write, 0, 512)), kNack);
    ASSERT_EQ(answer_to(request(BackupCmd::NwpInit)), kAsk);
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
    } cases[] = {
        {"513 bytes", request(BackupCmd::Write, 0, 513)},
        {"past the end", request(BackupCmd::Write, 20480 - 511, 512)},
        {"address beyond", request(BackupCmd::Write, 0xFFFFFF00u, 512)},
        {"an answer as request", request(BackupCmd::Ask)},
        {"unknown command", request(static_cast<BackupCmd>(7))},
    };
    // 20480 - 511 plus 512 overruns by one byte, and 0xFFFFFF00 plus 512 wraps a 32-bit sum to
    // 0x100; both must still be refused.
    for(const Case& c : cases) EXPECT_EQ(answer_to(c.message), kNack) << c.what;
    EXPECT_EQ(file(), kept);
    // a message of another size gets no answer at all
    EXPECT_TRUE(send(std::vector<uint8_t>(523, 0)).empty());
}

TEST_F(UserData, FaultsSetFromTheBoard) {
    struct Case {
        std::vector<std::string> words;
        BackupCmd cmd;
    } nacks[] = {
        {{"backup", "fault", "nack", "init"}, BackupCmd::NwpInit},
        {{"backup", "fault", "nack", "read"}, BackupCmd::Read},
        {{"backup", "fault", "nack", "wipe"}, BackupCmd::UserDataWipe},
        {{"backup", "fault", "nack", "deinit"}, BackupCmd::NwpDeinit},
    };
    // Each case first clears faults with "none" and restarts with NwpInit, so only the fault just
    // set can cause the Nack.
    for(const Case& c : nacks) {
        ASSERT_TRUE(service->control_event({"backup", "fault", "none"}));
        ASSERT_EQ(answer_to(request(BackupCmd::NwpInit)), kAsk);
        ASSERT_TRUE(service->control_event(c.words));
        EXPECT_EQ(answer_to(request(c.cmd)), kNack) << c.words[3];
    }
    ASSERT_TRUE(service->control_event({"backup", "fault", "short"}));
    ASSERT_EQ(answer_to(request(BackupCmd::NwpInit)), kAsk);
    // With "short", Read streams 20000 bytes instead of 20480.
    EXPECT_EQ(read_all().size(), 20000u);
    ASSERT_TRUE(service->control_event({"backup", "fault", "silent"}));
    // With "silent", even NwpInit gets no answer at all.
    EXPECT_TRUE(send(request(BackupCmd::NwpInit)).empty());
    // A missing mode, a Nack of Ask and an unknown mode are all rejected.
    for(std::vector<std::string> bad : std::vector<std::vector<std::string>>{
            {"backup", "fault"}, {"backup", "fault", "nack", "ask"}, {"backup", "fault", "loud"}})
        EXPECT_FALSE(service->control_event(bad));
}

} // namespace
