// The backup client against the co-processor model over a running intercom link: the block read
// is the co-processor's, a write replaces it, and refusals end the operation with a failure.

#include "coproc_link_fixture.h"

#include <crypto_backup_i.h>

#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies the block the model currently holds, read through with_model, so tests compare against
// the co-processor's side rather than against what the client reported.
std::vector<uint8_t> model_data() {
    std::vector<uint8_t> data;
    Link::get().with_model([&](coproc::CoprocModel& m) { data = m.user_data().data(); });
    return data;
}

// The ASSERT_TRUE sits inside the lambda, so a control line the model rejects is recorded as a
// failure with the line in the message, but it returns only from the lambda and the caller goes
// on.
void model_fault(const std::string& line) {
    Link::get().with_model([&](coproc::CoprocModel& m) { ASSERT_TRUE(m.control_event(line)) << line; });
}

// The buffer is resized to the full block before the call because the client writes up to
// data.size() bytes into it.
bool read_user_data(std::vector<uint8_t>& data) {
    data.assign(CRYPTO_BACKUP_USER_DATA_SIZE, 0);
    bool ok = false;
    run_in_quon_thread([&] { ok = crypto_backup_client_read_917_user_data(data.data(), data.size()); });
    return ok;
}

bool write_user_data(const std::vector<uint8_t>& data) {
    bool ok = false;
    run_in_quon_thread([&] { ok = crypto_backup_client_write_917_user_data(data.data(), data.size()); });
    return ok;
}

class CryptoBackupLink : public ::testing::Test {
protected:
    // Link::get() brings the link up before the model is touched. The fault is then cleared so a
    // test never starts with a refusal left by the one before it.
    void SetUp() override {
        Link::get();
        model_fault("backup fault none");
    }
    void TearDown() override { model_fault("backup fault none"); }
};

TEST_F(CryptoBackupLink, ReadGivesTheCoprocessorsBlockAndWriteReplacesIt) {
    std::vector<uint8_t> got;
    ASSERT_TRUE(read_user_data(got));
    EXPECT_EQ(got, model_data());

    std::vector<uint8_t> mine(CRYPTO_BACKUP_USER_DATA_SIZE);
    // Gives neighbouring 512-byte runs different bytes: byte 0 is 0, byte 512 is (15872 + 1) mod
    // 256 = 1. A block that was shifted or misplaced would therefore not compare equal.
    for(size_t i = 0; i < mine.size(); i++) mine[i] = static_cast<uint8_t>(i * 31 + i / 512);
    ASSERT_TRUE(write_user_data(mine));
    // Checked on the model first, so a client that only echoed its own copy would not pass.
    EXPECT_EQ(model_data(), mine);
    ASSERT_TRUE(read_user_data(got));
    EXPECT_EQ(got, mine);
}

TEST_F(CryptoBackupLink, RefusedStepFailsTheOperationAndTheNextOneWorks) {
    const std::vector<uint8_t> before = model_data();
    std::vector<uint8_t> other(before.size());
    // Every byte of other differs from before, so any part of a refused write that still landed
    // shows up.
    for(size_t i = 0; i < other.size(); i++) other[i] = static_cast<uint8_t>(~before[i]);
    // fault names the step the model refuses; changes_data marks the one case where the model's
    // block differs after the failure.
    struct Case {
        const char* fault;
        bool write; // the operation tried
        bool changes_data;
    } cases[] = {
        {"init", false, false}, {"read", false, false}, {"deinit", false, false},
        {"init", true, false},  {"wipe", true, false},  {"write", true, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.write ? " on write" : " on read"));
        // The refusal is armed just for this operation and cleared right after, so the restore and
        // check below are not refused.
        model_fault(std::string("backup fault nack ") + c.fault);
        std::vector<uint8_t> got;
        EXPECT_FALSE(c.write ? write_user_data(other) : read_user_data(got));
        model_fault("backup fault none");
        // a wipe went through before the refused write
        if(c.changes_data) {
            // The refused write step came after the wipe, so the block differs. Writing before
            // back restores it for the next case.
            EXPECT_NE(model_data(), before);
            ASSERT_TRUE(write_user_data(before));
        }
        EXPECT_EQ(model_data(), before);
        ASSERT_TRUE(read_user_data(got)); // the channel is free again
        EXPECT_EQ(got, before);
    }
}

} // namespace
