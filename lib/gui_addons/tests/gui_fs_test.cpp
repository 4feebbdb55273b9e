// Drive 'C' through the toolkit's file calls over an in-memory back end that answers with
// storage results: paths with and without the letter, access modes, seeking from the end, and
// failures of the back end reported as failures.

#include <gui_addons/gui_fs.h>
#include <gui_toolkit/gui_toolkit.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// kOk is the success result that every stub returns by default, and the value that `fail_with`
// starts at.
constexpr int32_t kOk = 0;
constexpr int32_t kNotExist = 2; // any storage result but success

// A handle from mem_open. `data` points into the map entry itself, so writes change the stored
// file directly. std::map keeps its element addresses stable, so the pointer stays valid while the
// entry exists. `position` belongs to each handle.
struct MemFile {
    std::vector<uint8_t>* data;
    uint64_t position;
    bool read_write;
};

// The whole back end's state. The stubs ignore their trailing `void*` argument and use this global
// instead. SetUp replaces it before each test.
struct MemFs {
    std::map<std::string, std::vector<uint8_t>> files;
    // It also records paths of files that turn out to be missing, so a test can see what the
    // toolkit forwarded.
    std::vector<std::string> opened; // paths as the back end got them
    int32_t fail_with = kOk;         // result of every call after open when set
    std::vector<MemFile*> open_files;
} g_fs;

// A path not in the map gives nullptr, so opening never creates a file. Otherwise a new handle
// starts at position 0 and mem_close frees it.
void* mem_open(const char* path, bool read_write, void*) {
    g_fs.opened.push_back(path);
    auto it = g_fs.files.find(path);
    if(it == g_fs.files.end()) return nullptr;
    return new MemFile{&it->second, 0, read_write};
}
// The handle is deleted before `fail_with` is returned, so a close reported as failed still frees
// it.
int32_t mem_close(void* file, void*) {
    delete static_cast<MemFile*>(file);
    return g_fs.fail_with;
}
// Copies only what lies between the position and the end. With 10 bytes at position 8, a 4-byte
// request reads 2, and a position at or past the end reads 0.
int32_t mem_read(void* object, void* buffer, uint32_t size, uint32_t* read, void*) {
    MemFile* f = static_cast<MemFile*>(object);
    uint64_t left = f->position < f->data->size() ? f->data->size() - f->position : 0;
    *read = static_cast<uint32_t>(std::min<uint64_t>(size, left));
    std::memcpy(buffer, f->data->data() + f->position, *read);
    f->position += *read;
    return g_fs.fail_with;
}
// Grows the vector to position + size first. With empty b.bin at position 0, writing "xy" leaves
// it 2 bytes long.
int32_t mem_write(void* object, const void* buffer, uint32_t size, uint32_t* written, void*) {
    MemFile* f = static_cast<MemFile*>(object);
    // This nonzero result is why ui_fs_write returns false on a read-only handle in
    // ReadingOpensReadOnlyAndAnyOtherModeReadWrite.
    if(!f->read_write) return 7; // denied
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    if(f->data->size() < f->position + size) f->data->resize(f->position + size);
    std::memcpy(f->data->data() + f->position, bytes, size);
    f->position += size;
    *written = size;
    return g_fs.fail_with;
}
// The offset is unsigned and there is no end origin. The UI_FS_SEEK_END cases therefore depend on
// the toolkit turning them into forward seeks.
int32_t mem_seek(void* object, uint32_t offset, bool from_start, void*) {
    MemFile* f = static_cast<MemFile*>(object);
    f->position = from_start ? offset : f->position + offset;
    return g_fs.fail_with;
}
int32_t mem_tell(void* object, uint64_t* position, void*) {
    *position = static_cast<MemFile*>(object)->position;
    return g_fs.fail_with;
}
int32_t mem_size(void* object, uint64_t* size, void*) {
    *size = static_cast<MemFile*>(object)->data->size();
    return g_fs.fail_with;
}
// A snapshot of the names taken at open. `next` is the index of the next name to hand out.
struct MemDir {
    std::vector<std::string> names;
    size_t next;
};
// Matches on `path` plus "/", so "/ext" lists "a.bin" and "b.bin" in the map's sorted order. The
// prefix is stripped from each name.
void* mem_dir_open(const char* path, void*) {
    std::string prefix = std::string(path) + "/";
    auto* dir = new MemDir{{}, 0};
    for(const auto& [name, data] : g_fs.files)
        if(name.rfind(prefix, 0) == 0) dir->names.push_back(name.substr(prefix.size()));
    return dir;
}
// Returns false once every name has been given. snprintf cuts a name down to size - 1 characters.
bool mem_dir_read(void* object, char* name, uint32_t size, void*) {
    MemDir* dir = static_cast<MemDir*>(object);
    if(dir->next >= dir->names.size()) return false;
    std::snprintf(name, size, "%s", dir->names[dir->next++].c_str());
    return true;
}
// Always returns kOk, whatever `fail_with` holds.
int32_t mem_dir_close(void* object, void*) {
    delete static_cast<MemDir*>(object);
    return kOk;
}

class GuiFs : public ::testing::Test {
protected:
    void SetUp() override {
        ui_init(nullptr);
        g_fs = MemFs{};
        // The ten bytes 0..9 make each byte's value equal to its offset, so a read shows where it
        // started.
        g_fs.files["/ext/a.bin"] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        // b.bin starts empty, so its final size shows exactly what was written to it.
        g_fs.files["/ext/b.bin"] = {};
        // The stubs are listed in the order of the backend's fields, and the trailing nullptr
        // fills the last field.
        const GuiFsBackend backend = {mem_open, mem_close,    mem_read,     mem_write,     mem_seek, mem_tell,
                                      mem_size, mem_dir_open, mem_dir_read, mem_dir_close, nullptr};
        gui_fs_register(&backend);
    }
    void TearDown() override { ui_deinit(); }
};

TEST_F(GuiFs, PathsWithAndWithoutTheDriveLetterReachTheSameFile) {
    for(const char* path : {"C:/ext/a.bin", "/ext/a.bin"}) {
        ui_fs_file_t* file = ui_fs_open(path, UI_FS_MODE_READ);
        ASSERT_NE(file, nullptr) << path;
        uint8_t buffer[4];
        uint32_t read = 0;
        EXPECT_TRUE(ui_fs_read(file, buffer, sizeof buffer, &read));
        EXPECT_EQ(read, 4U);
        EXPECT_EQ(buffer[3], 3);
        EXPECT_TRUE(ui_fs_close(file));
    }
    // Both spellings arrive without the letter and colon. The two failing opens below come after
    // this check and are not counted in it.
    EXPECT_EQ(g_fs.opened, (std::vector<std::string>{"/ext/a.bin", "/ext/a.bin"}));
    // Another letter has no driver; a missing file cannot be opened.
    EXPECT_EQ(ui_fs_open("D:/ext/a.bin", UI_FS_MODE_READ), nullptr);
    // This open reaches mem_open, which finds no entry and returns nullptr.
    EXPECT_EQ(ui_fs_open("/ext/missing.bin", UI_FS_MODE_READ), nullptr);
}

TEST_F(GuiFs, ReadingOpensReadOnlyAndAnyOtherModeReadWrite) {
    const struct {
        uint32_t mode;
        bool can_write;
    } cases[] = {{UI_FS_MODE_READ, false}, {UI_FS_MODE_WRITE, true}, {UI_FS_MODE_READ | UI_FS_MODE_WRITE, true}};
    for(const auto& c : cases) {
        ui_fs_file_t* file = ui_fs_open("/ext/b.bin", static_cast<ui_fs_mode_t>(c.mode));
        ASSERT_NE(file, nullptr);
        uint32_t written = 0;
        // Each writable handle starts at position 0, so the second write overwrites the first "xy"
        // instead of appending.
        EXPECT_EQ(ui_fs_write(file, "xy", 2, &written), c.can_write) << c.mode;
        ui_fs_close(file);
    }
    EXPECT_EQ(g_fs.files["/ext/b.bin"].size(), 2U); // opening never truncates or creates
}

// a.bin has 10 bytes, and an end offset counts backwards. END 3 lands on 10 - 3 = 7. END 10 from
// position 5 lands on 0. Offsets of 11 and 0xFFFFFFFF, which pass the start, also stop at 0
// instead of wrapping.
TEST_F(GuiFs, SeekFromTheEndStopsAtTheStart) {
    const struct {
        ui_fs_whence_t whence;
        uint32_t offset;
        uint32_t start; // position before the seek
        uint32_t expected;
    } cases[] = {
        {UI_FS_SEEK_END, 0, 0, 10}, {UI_FS_SEEK_END, 3, 0, 7},          {UI_FS_SEEK_END, 10, 5, 0},
        {UI_FS_SEEK_END, 11, 5, 0}, {UI_FS_SEEK_END, 0xFFFFFFFF, 5, 0}, {UI_FS_SEEK_SET, 4, 2, 4},
        {UI_FS_SEEK_CUR, 3, 2, 5},
    };
    for(const auto& c : cases) {
        ui_fs_file_t* file = ui_fs_open("/ext/a.bin", UI_FS_MODE_READ);
        ASSERT_NE(file, nullptr);
        // The start position gives the UI_FS_SEEK_CUR case a base of 2 (2 + 3 = 5), and shows that
        // end seeks ignore where the handle was.
        ASSERT_TRUE(ui_fs_seek(file, c.start, UI_FS_SEEK_SET));
        EXPECT_TRUE(ui_fs_seek(file, c.offset, c.whence));
        // 99 is none of the expected values, so a tell that left `position` untouched would fail.
        uint32_t position = 99;
        EXPECT_TRUE(ui_fs_tell(file, &position));
        EXPECT_EQ(position, c.expected) << "whence " << c.whence << " offset " << c.offset;
        ui_fs_close(file);
    }
}

TEST_F(GuiFs, AnyResultButSuccessIsAFailure) {
    ui_fs_file_t* file = ui_fs_open("/ext/a.bin", UI_FS_MODE_READ);
    ASSERT_NE(file, nullptr);
    // `fail_with` is set only after the open succeeds. From here every back-end call reports
    // failure, including whatever the toolkit calls for an end-relative seek.
    g_fs.fail_with = kNotExist;
    uint8_t buffer[2];
    uint32_t value = 0;
    EXPECT_FALSE(ui_fs_read(file, buffer, sizeof buffer, &value));
    EXPECT_FALSE(ui_fs_seek(file, 1, UI_FS_SEEK_SET));
    EXPECT_FALSE(ui_fs_seek(file, 1, UI_FS_SEEK_END));
    EXPECT_FALSE(ui_fs_tell(file, &value));
    // mem_close still deletes the handle, so nothing leaks even though the close reports false.
    EXPECT_FALSE(ui_fs_close(file));
}

TEST_F(GuiFs, DirectoriesListNames) {
    ui_fs_dir_t* dir = ui_fs_dir_open("/ext");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    char name[32];
    while(ui_fs_dir_read(dir, name, sizeof name)) names.push_back(name);
    EXPECT_TRUE(ui_fs_dir_close(dir));
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "b.bin"}));
}

} // namespace
