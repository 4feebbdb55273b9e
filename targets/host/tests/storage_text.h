#pragma once

// Whole text files through the storage service, for tests that run it on the board's card
// (such tests link the storage service themselves).

#include <storage.h>

#include <gtest/gtest.h>

#include <string>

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
