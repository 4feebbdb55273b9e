// The backup file on the card's backup partition: never replaced, and the partition's lock as
// it was after every operation, whether it succeeded or not.

#include <crypto_backup_i.h>

#include <storage_fixture.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using storage_test::read_file;
using storage_test::run;
using storage_test::storage;

// The query is an EXPECT, so a failed query is recorded as a test failure, and the function then
// returns false.
bool backup_read_only() {
    bool read_only = false;
    EXPECT_EQ(storage_common_fs_info(storage(), "/bkp", nullptr, nullptr, &read_only), FSE_OK);
    return read_only;
}

// Builds a 20480-byte pattern, so each seed gives a different block. With seed 1, byte 0 is 1,
// byte 1 is 14, and byte 20 is (1 + 260) mod 256 = 5.
std::vector<uint8_t> block(uint8_t seed) {
    std::vector<uint8_t> data(CRYPTO_BACKUP_USER_DATA_SIZE);
    for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(seed + i * 13);
    return data;
}

// Turns the bytes into a string so they compare directly with what read_file returns.
std::string text(const std::vector<uint8_t>& data) {
    return std::string(data.begin(), data.end());
}

class CryptoBackupFile : public ::testing::Test {
protected:
    // Every test starts with no backup file and with the partition locked. The partition is
    // unlocked only long enough to remove a leftover file.
    void SetUp() override {
        run([] {
            storage_backup_set_readonly(storage(), false);
            storage_simply_remove(storage(), CRYPTO_BACKUP_FILE_PATH);
            storage_backup_set_readonly(storage(), true);
        });
    }
};

// The second write must fail and leave the first block's bytes unchanged. After both the
// successful and the refused write, the partition must be locked again.
TEST_F(CryptoBackupFile, WriteOnceReadBackAndNeverReplace) {
    run([] {
        const auto first = block(1), second = block(2);
        ASSERT_TRUE(crypto_backup_client_file_write(storage(), first.data(), first.size()));
        EXPECT_TRUE(backup_read_only());
        EXPECT_EQ(read_file(CRYPTO_BACKUP_FILE_PATH), text(first));

        EXPECT_FALSE(crypto_backup_client_file_write(storage(), second.data(), second.size()));
        EXPECT_TRUE(backup_read_only());
        EXPECT_EQ(read_file(CRYPTO_BACKUP_FILE_PATH), text(first));

        std::vector<uint8_t> got(CRYPTO_BACKUP_USER_DATA_SIZE);
        ASSERT_TRUE(crypto_backup_client_file_read(storage(), got.data(), got.size()));
        EXPECT_EQ(got, first);
    });
}

// Deleting a file that is not there returns false but must still leave the partition locked. A
// read afterwards must fail.
TEST_F(CryptoBackupFile, DeleteLocksAgainWhetherOrNotThereWasAFile) {
    run([] {
        const auto data = block(3);
        ASSERT_TRUE(crypto_backup_client_file_write(storage(), data.data(), data.size()));
        EXPECT_TRUE(crypto_backup_client_file_delete(storage()));
        EXPECT_TRUE(backup_read_only());
        EXPECT_FALSE(storage_common_exists(storage(), CRYPTO_BACKUP_FILE_PATH));

        EXPECT_FALSE(crypto_backup_client_file_delete(storage()));
        EXPECT_TRUE(backup_read_only());
        std::vector<uint8_t> got(CRYPTO_BACKUP_USER_DATA_SIZE);
        EXPECT_FALSE(crypto_backup_client_file_read(storage(), got.data(), got.size()));
    });
}

// Because the test unlocked the partition itself, no write, refused write or delete may lock it.
// The test locks it again at the end.
TEST_F(CryptoBackupFile, PartitionUnlockedByTheUserStaysUnlocked) {
    run([] {
        storage_backup_set_readonly(storage(), false);
        const auto data = block(4);
        EXPECT_TRUE(crypto_backup_client_file_write(storage(), data.data(), data.size()));
        EXPECT_FALSE(backup_read_only());
        EXPECT_FALSE(crypto_backup_client_file_write(storage(), data.data(), data.size()));
        EXPECT_FALSE(backup_read_only());
        EXPECT_TRUE(crypto_backup_client_file_delete(storage()));
        EXPECT_FALSE(backup_read_only());
        storage_backup_set_readonly(storage(), true);
    });
}

// A file one byte short, one byte over, or empty fails the read's size check. The partition is
// unlocked only while each file is planted, so each read runs with it locked.
TEST_F(CryptoBackupFile, FileOfAnotherSizeIsNoBackup) {
    run([] {
        std::vector<uint8_t> got(CRYPTO_BACKUP_USER_DATA_SIZE);
        for(size_t size : {size_t{0}, size_t{20479}, size_t{20481}}) {
            storage_backup_set_readonly(storage(), false);
            storage_simply_remove(storage(), CRYPTO_BACKUP_FILE_PATH);
            ASSERT_TRUE(storage_test::write_file(CRYPTO_BACKUP_FILE_PATH, std::string(size, 'x')));
            storage_backup_set_readonly(storage(), true);
            EXPECT_FALSE(crypto_backup_client_file_read(storage(), got.data(), got.size())) << size;
        }
    });
}

} // namespace
