// The service on the virtual board's own card: the hardware layer's SD operations under the
// disk layer, the card image in a board state folder. Runs in a child process, since the board
// and the service live for the rest of the process.

#include <storage.h>
#include <storage_card.h>
#include <storage_host.h>
#include <storages/sd_block_device.h>

#include <board.h>

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int32_t checks(void* context) {
    Storage* s = static_cast<Storage*>(context);
    if(storage_sd_status(s, "/bkp") != FSE_OK || storage_sd_status(s, "/ext") != FSE_OK) std::_Exit(3);
    File* file = storage_file_alloc(s);
    const std::string data(100000, 'h');
    if(!storage_file_open(file, "/ext/board.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS)) std::_Exit(4);
    if(storage_file_write(file, data.data(), data.size()) != data.size()) std::_Exit(5);
    std::string back(data.size(), '\0');
    if(!storage_file_seek(file, 0, true) || storage_file_read(file, back.data(), back.size()) != back.size())
        std::_Exit(6);
    if(back != data) std::_Exit(7);
    storage_file_free(file);
    SDInfo info{};
    if(storage_sd_info(s, "/ext", &info) != FSE_OK || info.fs_type != FST_EXFAT) std::_Exit(8);
    // The identity comes from the board's card model, not from an image stand-in.
    if(std::memcmp(info.product_name, "IMAGE", 5) == 0 || info.product_name[0] == '\0') std::_Exit(9);
    std::fprintf(stderr, "card %.6s: %lu KiB free of %lu KiB\n", info.product_name, (unsigned long)info.kb_free,
                 (unsigned long)info.kb_total);
    return 0;
}

void board_child() {
    char folder[] = "/tmp/storage_board_XXXXXX";
    if(!mkdtemp(folder)) std::_Exit(20);
    char program[] = "storage_board_test";
    char state[] = "--state";
    char sectors[] = "--sd-sectors";
    char count[] = "1228800";
    char no_coproc[] = "--no-coproc";
    char* argv[] = {program, state, folder, sectors, count, no_coproc, nullptr};
    board_configure(6, argv);
    board_power_on();
    storage_host_runtime_init();
    // The card as the board made it (blank), given the device's layout before the service starts.
    if(!storage_card_provision_layout((std::string(folder) + "/sd.img").c_str(), 0)) std::_Exit(21);
    storage_block_device_set(nullptr); // the hardware layer's card
    QuonThread* thread = quon_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    quon_thread_set_appid(thread, "storage");
    quon_thread_start(thread);
    Storage* s = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    const int32_t result = storage_host_run("board_test", checks, s);
    std::system((std::string("rm -rf ") + folder).c_str());
    std::_Exit(result);
}

} // namespace

TEST(StorageOnBoardDeathTest, ServiceRunsOnTheBoardsCard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(board_child(), testing::ExitedWithCode(0), "card .*: [0-9]+ KiB free of 350720 KiB");
}
