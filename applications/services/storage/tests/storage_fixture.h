#pragma once

// One storage service per test program on a small card image with the device's layout; each
// test body runs in a runtime thread (the storage API's clients are runtime threads).

#include <storage.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace storage_test {

/// The card image of this test program (a fresh temp folder per run).
const std::string& image_path();
/// The running service.
Storage* storage();
/// Runs `body` in a runtime thread with application id `appid`.
void run(std::function<void()> body, const char* appid = "storage_test");

/// Writes a whole file (create always) and returns whether all bytes went out.
bool write_file(const char* path, const std::string& data);
/// Reads a whole file; `ok` false when it cannot be opened.
std::string read_file(const char* path, bool* ok = nullptr);

/// A scratch folder on /ext unique to the current test, removed recursively afterwards.
class StorageTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir;
    std::string at(const char* name) const { return dir + "/" + name; }
};

} // namespace storage_test
