// The card as a whole: layout made by partitioning, and the start-up checks. Each start-up
// case runs the service in a child process on its own image.

#include "storage_fixture.h"

#include <sd_image_device.h>
#include <storage_card.h>
#include <storage_host.h>
#include <storages/sd_block_device.h>
#include <storages/storage_ext.h>

#include <core/record.h>
#include <core/thread.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace storage_test;

namespace {

struct MbrEntry {
    uint32_t first;
    uint32_t count;
    uint8_t type;
};

// An image path the parent and the re-executed child of a death test agree on.
std::string shared_image(const char* name) {
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    return "/tmp/storage_card_" + std::to_string(child ? getppid() : getpid()) + "_" + name + ".img";
}

MbrEntry mbr_entry(const std::string& image, int index) {
    std::ifstream in(image, std::ios::binary);
    uint8_t sector[512] = {};
    in.read(reinterpret_cast<char*>(sector), sizeof(sector));
    const uint8_t* e = sector + 446 + index * 16;
    auto le32 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
    return MbrEntry{le32(e + 8), le32(e + 12), e[4]};
}

// Two exFAT partitions of the given sizes, made with the FAT library directly (an "old" layout).
void make_layout(const std::string& image, uint64_t sectors, uint64_t first) {
    StorageBlockDevice* card = storage_block_device_image_open(image.c_str(), sectors);
    ASSERT_NE(card, nullptr);
    storage_block_device_set(card);
    char bkp[4], ext[4];
    ASSERT_EQ(fat_link_driver(storage_ext_disk_driver(), 0, bkp), 0);
    ASSERT_EQ(fat_link_driver(storage_ext_disk_driver(), 1, ext), 0);
    uint8_t work[512];
    const uint64_t sizes[2] = {first, sectors - first};
    ASSERT_EQ(fat_fdisk(0, sizes, work), FR_OK);
    FatMkfsParam options{};
    options.fmt = FAT_FM_EXFAT;
    ASSERT_EQ(fat_mkfs(bkp, &options, work, sizeof(work)), FR_OK);
    ASSERT_EQ(fat_mkfs(ext, &options, work, sizeof(work)), FR_OK);
    fat_unlink_driver(bkp);
    fat_unlink_driver(ext);
    storage_block_device_set(nullptr);
    storage_block_device_image_close(card);
}

// Runs `body` as a client of a service started on `image`, in this (child) process.
void serve_and_run(const std::string& image, std::function<void(Storage*)> body) {
    Storage* s = storage_host_start(image.c_str(), 0);
    std::function<void()> wrapped = [&] { body(s); };
    storage_host_run(
        "card_test",
        [](void* c) {
            (*static_cast<std::function<void()>*>(c))();
            return int32_t(0);
        },
        &wrapped);
}

} // namespace

// Provisioning needs the disk drivers the service holds while it runs: a child process.
TEST(StorageCardDeathTest, LayoutOfADefaultSizeCard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string image = shared_image("layout");
    unlink(image.c_str());
    EXPECT_EXIT(
        {
            storage_host_runtime_init();                              // for the log
            if(storage_card_has_layout(image.c_str())) std::_Exit(2); // a fresh image has none
            if(!storage_card_provision_layout(image.c_str(), 7744512)) std::_Exit(1);
            std::_Exit(storage_card_has_layout(image.c_str()) ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    const MbrEntry first = mbr_entry(image, 0);
    const MbrEntry second = mbr_entry(image, 1);
    EXPECT_EQ(first.count, 524288U);
    EXPECT_EQ(second.first, first.first + first.count);
    EXPECT_EQ(uint64_t(second.first) + second.count, 7744512U); // all remaining sectors
    EXPECT_EQ(first.type, 0x07);                                // exFAT
    EXPECT_EQ(second.type, 0x07);
    unlink(image.c_str());
}

TEST(StorageCardDeathTest, BackupPartitionOf1GiBIsRefusedAtStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string image = shared_image("old_layout");
    unlink(image.c_str());
    make_layout(image, 3145728, 2097152); // 1 GiB backup, 512 MiB external
    EXPECT_EXIT(
        {
            serve_and_run(image, [](Storage* s) {
                if(storage_sd_status(s, "/bkp") != FSE_NOT_READY) std::_Exit(3);
                if(storage_sd_status(s, "/ext") != FSE_NOT_READY) std::_Exit(4);
                File* file = storage_file_alloc(s);
                if(storage_file_open(file, "/ext/a", FSAM_WRITE, FSOM_CREATE_ALWAYS)) std::_Exit(5);
                if(storage_file_get_error(file) != FSE_NOT_READY) std::_Exit(6);
                storage_file_free(file);
            });
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "Backup partition is too big, probably old partition table, size: 10[0-9][0-9]MiB");
    unlink(image.c_str());
}

TEST(StorageCardDeathTest, BlankCardIsNotReadyUntilItGetsItsLayout) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string image = shared_image("blank");
    unlink(image.c_str());
    { std::ofstream(image, std::ios::binary).seekp(614400LL * 512 - 1).put('\0'); } // 300 MiB of zeros
    EXPECT_EXIT(
        {
            serve_and_run(image, [](Storage* s) {
                if(storage_sd_status(s, "/bkp") != FSE_NOT_READY || storage_sd_status(s, "/ext") != FSE_NOT_READY)
                    std::_Exit(3);
                if(storage_sd_make_filesystem(s, "/ext") != FSE_INVALID_NAME) std::_Exit(4);
                if(storage_sd_make_filesystem(s, "/") != FSE_OK) std::_Exit(5);
                if(storage_sd_status(s, "/ext") != FSE_NOT_READY) std::_Exit(6); // not mounted until restart
                if(storage_sd_mount(s, "/bkp") != FSE_OK || storage_sd_mount(s, "/ext") != FSE_OK) std::_Exit(7);
                SDInfo info{};
                if(storage_sd_info(s, "/ext", &info) != FSE_OK || info.fs_type != FST_EXFAT) std::_Exit(8);
                if(!write_file("/ext/after.txt", "ok") || read_file("/ext/after.txt") != "ok") std::_Exit(9);
                // Format one partition: FAT type chosen by size, labelled, mounted again.
                if(storage_sd_format(s, "/ext") != FSE_OK) std::_Exit(10);
                if(storage_sd_info(s, "/ext", &info) != FSE_OK) std::_Exit(11);
                // 44 MiB left for the external partition: FAT16, whose labels are upper case.
                if(std::strcmp(info.label, "KORVANE SD") != 0 || info.fs_type != FST_FAT16) std::_Exit(15);
                if(storage_common_exists(s, "/ext/after.txt")) std::_Exit(12);
                if(storage_sd_unmount(s, "/ext") != FSE_OK || storage_sd_status(s, "/ext") != FSE_NOT_READY)
                    std::_Exit(13);
                if(storage_sd_mount(s, "/ext") != FSE_OK) std::_Exit(14);
            });
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "Backup mount failed: no filesystem");
    unlink(image.c_str());
}

// A card that does not answer: start-up stops at the card's initialisation; every path fails
// cleanly as not ready and the disk layer reports not ready rather than touching the card.
namespace {

bool never(void*) {
    return false;
}
bool no_info(QuonHalSdInfo*, void*) {
    return false;
}
bool no_read(uint8_t*, uint32_t, uint32_t, uint32_t, void*) {
    return false;
}
bool no_write(const uint8_t*, uint32_t, uint32_t, uint32_t, void*) {
    return false;
}
const StorageBlockDevice absent_card = {never, never, no_info, no_read, no_write, nullptr};

int32_t missing_card_checks(void* context) {
    Storage* s = static_cast<Storage*>(context);
    if(storage_sd_status(s, "/bkp") != FSE_NOT_READY || storage_sd_status(s, "/ext") != FSE_NOT_READY) std::_Exit(3);
    SDInfo info{};
    if(storage_sd_info(s, "/ext", &info) != FSE_NOT_READY) std::_Exit(4);
    if(storage_common_mkdir(s, "/ext/x") != FSE_NOT_READY) std::_Exit(5);
    if(storage_sd_mount(s, "/bkp") == FSE_OK) std::_Exit(6);
    if(storage_sd_make_filesystem(s, "/") != FSE_INTERNAL) std::_Exit(7);
    uint64_t sectors = 0;
    const FatDiskDriver* driver = storage_ext_disk_driver();
    if(driver->ops->ioctl(driver->context, 0, FAT_GET_SECTOR_COUNT, &sectors) != FAT_RES_NOTRDY) std::_Exit(8);
    if(driver->ops->status(driver->context, 0) != FAT_STA_NOINIT) std::_Exit(9);
    return 0;
}

void missing_card_child() {
    storage_host_runtime_init();
    if(storage_block_device_image_open("/dev/null", 0)) std::_Exit(20); // no sectors: refused
    storage_block_device_set(&absent_card);
    QuonThread* thread = quon_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    quon_thread_start(thread);
    Storage* s = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    storage_host_run("card_test", missing_card_checks, s);
    std::_Exit(0);
}

} // namespace

TEST(StorageCardDeathTest, MissingCardLeavesBothPartitionsNotReady) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(missing_card_child(), testing::ExitedWithCode(0),
                "Storage bsp init failed: 1(.|\\n)*disk_ioctl failed: 3");
}
