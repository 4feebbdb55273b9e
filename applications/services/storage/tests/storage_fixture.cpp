#include "storage_fixture.h"

#include <storage_card.h>
#include <storage_host.h>

#include <core/record.h>

#include <cstdlib>
#include <unistd.h>

namespace storage_test {

namespace {

// 600 MiB sparse: the 256 MiB backup partition and about 344 MiB behind it.
constexpr uint64_t kCardSectors = 1228800;

// STORAGE_TEST_IMAGE names an image to use and keep (the file-system check after a run);
// otherwise a temporary one is made and removed when the program ends.
std::string make_image() {
    std::string path;
    if(const char* given = std::getenv("STORAGE_TEST_IMAGE")) {
        path = given;
        unlink(path.c_str());
    } else {
        char name[] = "/tmp/storage_test_XXXXXX";
        const int fd = mkstemp(name);
        if(fd < 0) std::abort();
        close(fd);
        unlink(name);
        path = name;
        static const std::string removed = path;
        std::atexit([] { unlink(removed.c_str()); });
    }
    if(!storage_card_provision_layout(path.c_str(), kCardSectors)) std::abort();
    return path;
}

int32_t call(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

} // namespace

const std::string& image_path() {
    static const std::string path = make_image();
    return path;
}

Storage* storage() {
    // A child process of a start-up test runs its own service on its own image: use that one.
    static Storage* record = [] {
        storage_host_runtime_init();
        if(quon_record_exists(RECORD_STORAGE)) return static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
        return storage_host_start(image_path().c_str(), 0);
    }();
    return record;
}

void run(std::function<void()> body, const char* appid) {
    storage();
    storage_host_run(appid, call, &body);
}

bool write_file(const char* path, const std::string& data) {
    File* file = storage_file_alloc(storage());
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data.data(), data.size()) == data.size();
    storage_file_free(file);
    return ok;
}

std::string read_file(const char* path, bool* ok) {
    File* file = storage_file_alloc(storage());
    std::string data;
    const bool opened = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(opened) {
        data.resize(size_t(storage_file_size(file)));
        data.resize(storage_file_read(file, data.data(), data.size()));
    }
    storage_file_free(file);
    if(ok) *ok = opened;
    return data;
}

void StorageTest::SetUp() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = std::string("/ext/t_") + info->test_suite_name() + "_" + info->name();
    for(char& c : dir) {
        if(c == '/' && &c != &dir[0] && &c != &dir[4]) c = '_';
    }
    run([this] {
        storage_simply_remove_recursive(storage(), dir.c_str());
        ASSERT_EQ(storage_common_mkdir(storage(), dir.c_str()), FSE_OK);
    });
}

void StorageTest::TearDown() {
    run([this] { EXPECT_TRUE(storage_simply_remove_recursive(storage(), dir.c_str())); });
}

} // namespace storage_test
