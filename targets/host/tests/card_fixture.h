#pragma once

// A powered board on a fresh state folder with the storage service on its card, and whole files
// through that service, for test programs that run services on the board (they link the board,
// the hardware layer and the storage service themselves).

#include <storage.h>
#include <storage_card.h>
#include <storages/sd_block_device.h>

#include "board_fixture.h"

#include <board.h>
#include <virtual_board.h>

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

/// Configures the board for `program` on a new state folder under /tmp (set in `dir`) with a
/// 600 MiB card, the log file in the folder and no co-processor, and powers it on; the powered
/// board, or null after a failure the test reports.
inline board::VirtualBoard* card_board_power_on(const char* program, std::filesystem::path* dir) {
    board::VirtualBoard* board = fresh_board_power_on(program, {"--sd-sectors", "1228800", "--no-coproc"}, dir);
    if(board == nullptr) ADD_FAILURE() << "no state folder for " << program;
    return board;
}

/// Lays the card image `image` out afresh and starts the storage service on it through the
/// hardware layer's card (the hardware layer is up); the service's record, or null after a
/// failure the test reports.
inline Storage* card_storage_start(const std::filesystem::path& image) {
    if(!storage_card_provision_layout(image.c_str(), 0)) {
        ADD_FAILURE() << "card not laid out: " << image;
        return nullptr;
    }
    storage_block_device_set(nullptr); // the hardware layer's card
    QuonThread* thread = quon_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    quon_thread_set_appid(thread, "storage");
    quon_thread_start(thread);
    return static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
}

/// Makes each folder above `path` (those that exist stay as they are).
inline void storage_test_make_parents(Storage* storage, const char* path) {
    const std::string folder = path;
    for(size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        storage_simply_mkdir(storage, folder.substr(0, slash).c_str());
}

/// Writes `size` bytes as the whole file at `path`; a failed open or short write fails the test.
inline void storage_test_write(Storage* storage, const char* path, const void* data, size_t size) {
    File* file = storage_file_alloc(storage);
    EXPECT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    EXPECT_EQ(storage_file_write(file, data, size), size) << path;
    storage_file_free(file); // also after a failed open, which keeps the path taken until then
}

inline void storage_test_write_text(Storage* storage, const char* path, const std::string& text) {
    storage_test_write(storage, path, text.data(), text.size());
}

/// The file's content, empty when it cannot be opened.
inline std::string storage_test_read_text(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string text;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        char buffer[256];
        size_t got;
        while((got = storage_file_read(file, buffer, sizeof(buffer))) > 0) text.append(buffer, got);
    }
    storage_file_free(file);
    return text;
}
