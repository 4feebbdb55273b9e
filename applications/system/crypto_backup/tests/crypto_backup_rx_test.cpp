// The backup client's handling of the messages the co-processor sends: what counts as an
// answer, what goes into the user data and what is refused.

#include <crypto_backup_i.h>

#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

QUON_TEST_RUNTIME();

namespace {

// Builds a raw incoming message of size bytes from a CryptoBackupEvent with cmd, data_size and
// every data byte set to fill. Copying min(size, sizeof(event)) makes a shorter message a cut-off
// event and pads a longer one with zeros. The default 524 is the only length the cases below see
// accepted.
std::vector<uint8_t> message(uint32_t cmd, uint32_t data_size = 0, uint8_t fill = 0, size_t size = 524) {
    std::vector<uint8_t> m(size, 0);
    CryptoBackupEvent event{};
    event.cmd = cmd;
    event.data_size = data_size;
    std::memset(event.data, fill, sizeof(event.data));
    std::memcpy(m.data(), &event, std::min(size, sizeof(event)));
    return m;
}

// A snapshot of what the receive handler left behind after a sequence of messages.
struct Outcome {
    bool given;      // the semaphore was given
    uint32_t answer; // the stored answer afterwards
    size_t bytes;    // user data taken
    bool refused;    // data was refused
};

class CryptoBackupRx : public ::testing::Test {
protected:
    // The stream buffer holds exactly one user-data block, which is what bounds the overflow test.
    // cmd starts as Error so a message that sets no answer leaves Error visible. The semaphore
    // starts untaken, so feed's acquire succeeds only if a message gave it.
    void SetUp() override {
        backup.rx_buffer = quon_stream_buffer_alloc(CRYPTO_BACKUP_USER_DATA_SIZE, 1);
        backup.access_semaphore = quon_semaphore_alloc(1, 0);
        backup.cmd = CryptoBackupCmdError;
        backup.data_refused = false;
    }
    void TearDown() override {
        quon_stream_buffer_free(backup.rx_buffer);
        quon_semaphore_free(backup.access_semaphore);
    }

    // Messages go in order, then state is sampled. The zero-timeout acquire never blocks, so a
    // message that should not give the semaphore reads as false instead of hanging.
    Outcome feed(const std::vector<std::vector<uint8_t>>& messages) {
        for(const auto& m : messages) crypto_backup_client_receive(&backup, m.data(), m.size());
        Outcome o{};
        o.given = quon_semaphore_acquire(backup.access_semaphore, 0) == QuonStatusOk;
        o.answer = backup.cmd;
        o.bytes = quon_stream_buffer_bytes_available(backup.rx_buffer);
        o.refused = backup.data_refused;
        return o;
    }

    CryptoBackup backup{};
};

// Ask, Nack and an echoed Write set the answer and give the semaphore. Read messages give it and
// store data_size bytes but leave the answer as it was, e.g. 512 + 100 = 612 bytes behind an Ask.
// Sizes over 512 store nothing and set data_refused. Wrong lengths, request commands and
// CryptoBackupCmdMax change nothing.
TEST_F(CryptoBackupRx, MessagesAndWhatTheyLeave) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> messages;
        Outcome expected;
    } cases[] = {
        {"Ask", {message(CryptoBackupCmdAsk)}, {true, CryptoBackupCmdAsk, 0, false}},
        {"Nack", {message(CryptoBackupCmdNack)}, {true, CryptoBackupCmdNack, 0, false}},
        {"Write echoed", {message(CryptoBackupCmdWrite)}, {true, CryptoBackupCmdWrite, 0, false}},
        // the data streaming right behind an Ask leaves the Ask as the answer
        {"Ask then data",
         {message(CryptoBackupCmdAsk), message(CryptoBackupCmdRead, 512, 1), message(CryptoBackupCmdRead, 100, 2)},
         {true, CryptoBackupCmdAsk, 612, false}},
        {"512 data bytes", {message(CryptoBackupCmdRead, 512)}, {true, CryptoBackupCmdError, 512, false}},
        {"513 data bytes refused", {message(CryptoBackupCmdRead, 513)}, {true, CryptoBackupCmdError, 0, true}},
        {"size field far too big", {message(CryptoBackupCmdRead, 0xFFFFFFFF)}, {true, CryptoBackupCmdError, 0, true}},
        {"523-byte message", {message(CryptoBackupCmdAsk, 0, 0, 523)}, {false, CryptoBackupCmdError, 0, false}},
        {"525-byte message", {message(CryptoBackupCmdAsk, 0, 0, 525)}, {false, CryptoBackupCmdError, 0, false}},
        {"a request as answer", {message(CryptoBackupCmdNwpInit)}, {false, CryptoBackupCmdError, 0, false}},
        {"unknown command", {message(CryptoBackupCmdMax)}, {false, CryptoBackupCmdError, 0, false}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs again after TearDown for each case, and the fixture's own TearDown frees the
        // last set.
        TearDown(); // a fresh operation for each case
        SetUp();
        const Outcome got = feed(c.messages);
        EXPECT_EQ(got.given, c.expected.given);
        EXPECT_EQ(got.answer, c.expected.answer);
        EXPECT_EQ(got.bytes, c.expected.bytes);
        EXPECT_EQ(got.refused, c.expected.refused);
    }
}

TEST_F(CryptoBackupRx, DataBeyondTheBlockIsRefusedWithoutWaiting) {
    std::vector<std::vector<uint8_t>> messages;
    // Each message is filled with its index, so the position of a fill value shows which message
    // it came from.
    for(int i = 0; i < 41; i++) messages.push_back(message(CryptoBackupCmdRead, 512, static_cast<uint8_t>(i)));
    const Outcome got = feed(messages); // a wait for room would hang here
    EXPECT_EQ(got.bytes, CRYPTO_BACKUP_USER_DATA_SIZE);
    EXPECT_TRUE(got.refused);
    // what was taken is the first 40 blocks, in order
    std::vector<uint8_t> data(CRYPTO_BACKUP_USER_DATA_SIZE);
    // The zero timeout makes the whole block have to be there already.
    ASSERT_EQ(quon_stream_buffer_receive(backup.rx_buffer, data.data(), data.size(), 0), data.size());
    EXPECT_EQ(data[0], 0);
    // Byte 512 × 39 comes from the 40th message (fill 39); the byte count above already shows the
    // 41st was not stored.
    EXPECT_EQ(data[512 * 39], 39);
}

} // namespace
