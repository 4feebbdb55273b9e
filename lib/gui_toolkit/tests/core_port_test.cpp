// The file-system driver interface (files, writing, directories) and the operating-system port
// (threads, mutexes, synchronisation objects), with the defaults and with bound hooks.
#include <atomic>
#include <string>

#include "fixture.h"

namespace {

using FileSystem = UiTest;

// The file is written through drive C and read back through a path without a drive. Seeking to 1
// and asking for 8 bytes returns only the 4 that remain, with got holding the count. The directory
// listing holds the two files directly in /data; the deeper subdirectory does not appear.
TEST_F(FileSystem, WriteReadAndListThroughTheDriver) {
    ui_fs_file_t* f = ui_fs_open("C:/data/new.txt", UI_FS_MODE_WRITE);
    ASSERT_NE(f, nullptr);
    uint32_t written = 0;
    EXPECT_TRUE(ui_fs_write(f, "hello", 5, &written));
    EXPECT_EQ(written, 5u);
    uint32_t pos = 0;
    EXPECT_TRUE(ui_fs_tell(f, &pos));
    EXPECT_EQ(pos, 5u);
    EXPECT_TRUE(ui_fs_close(f));
    // Entries put straight into the in-memory map after the close are visible to the following
    // reads and listing.
    test::memfs()["/data/other.bin"] = {1};
    test::memfs()["/data/deeper/x.bin"] = {2};

    f = ui_fs_open("/data/new.txt", UI_FS_MODE_READ);
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    uint32_t got = 0;
    EXPECT_TRUE(ui_fs_seek(f, 1, UI_FS_SEEK_SET));
    EXPECT_TRUE(ui_fs_read(f, buf, sizeof buf, &got));
    EXPECT_EQ(std::string(buf, got), "ello");
    ui_fs_close(f);

    ui_fs_dir_t* dir = ui_fs_dir_open("/data");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    char name[32];
    while(ui_fs_dir_read(dir, name, sizeof name)) names.push_back(name);
    EXPECT_TRUE(ui_fs_dir_close(dir));
    EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "other.bin"}));
    EXPECT_EQ(ui_fs_dir_open("/nothing"), nullptr);
}

// An unknown drive letter and a missing file both give null. Drive M refuses writes and sets
// written to 0; it starts at 9 to show it is overwritten. After M is unregistered, the already
// open file still reads, but new directory opens on M fail.
TEST_F(FileSystem, MissingDriversAndOperationsFailCleanly) {
    EXPECT_EQ(ui_fs_open("Q:/x", UI_FS_MODE_READ), nullptr) << "no such drive";
    EXPECT_EQ(ui_fs_open("M:/none", UI_FS_MODE_READ), nullptr) << "no such file";
    test::memfs()["/ro.bin"] = {1, 2};
    ui_fs_file_t* f = ui_fs_open("M:/ro.bin", UI_FS_MODE_READ);
    ASSERT_NE(f, nullptr);
    uint32_t written = 9;
    EXPECT_FALSE(ui_fs_write(f, "x", 1, &written)) << "the drive cannot write";
    EXPECT_EQ(written, 0u);
    ui_fs_unregister('M'); // an open file keeps working
    uint8_t b[2];
    uint32_t got = 0;
    EXPECT_TRUE(ui_fs_read(f, b, 2, &got));
    EXPECT_EQ(got, 2u);
    EXPECT_TRUE(ui_fs_close(f));
    EXPECT_EQ(ui_fs_dir_open("M:/"), nullptr);
}

using OsPort = UiTest;

// go lets the worker proceed, done reports back, and the mutex guards the write of value.
struct Handoff {
    ui_sync_t* go;
    ui_sync_t* done;
    ui_mutex_t* mutex;
    std::atomic<int> value{0};
};

void worker(void* arg) {
    auto* h = static_cast<Handoff*>(arg);
    ui_sync_wait(h->go);
    ui_mutex_lock(h->mutex);
    h->value = 42;
    ui_mutex_unlock(h->mutex);
    ui_sync_signal(h->done);
}

// Right after creation value is still 0, because the worker is blocked on go. The test then
// signals go and waits on done, so the read of 42 happens after the worker's write.
TEST_F(OsPort, DefaultThreadsAndSynchronisation) {
    Handoff h;
    h.go = ui_sync_create();
    h.done = ui_sync_create();
    h.mutex = ui_mutex_create();
    ASSERT_TRUE(h.go && h.done && h.mutex);
    ASSERT_NE(ui_thread_create("worker", UI_THREAD_PRIO_HIGH, 4096, worker, &h), nullptr);
    EXPECT_EQ(h.value, 0) << "waits for the signal";
    ui_sync_signal(h.go);
    ui_sync_wait(h.done);
    EXPECT_EQ(h.value, 42);
    // A signal nobody waited for stays pending: the next wait returns at once.
    ui_sync_signal(h.go);
    ui_sync_wait(h.go);
    for(ui_sync_t* s : {h.go, h.done}) ui_sync_delete(s);
    ui_mutex_delete(h.mutex);
}

// A plain TEST because it calls ui_init with its own hooks. The statics let capture-less hook
// lambdas reach test state. The recorded string shows the name, the priority as a number
// (UI_THREAD_PRIO_HIGH gives 3) and the stack size. sync_create hands back &signals, so each
// signal increments it.
TEST(OsPortHooks, BoundHooksAreUsed) {
    static std::string created;
    static int signals = 0;
    ui_hooks_t hooks = test::fake_hooks();
    hooks.thread_create = [](const char* name, ui_thread_prio_t prio, uint32_t stack, void (*)(void*), void*,
                             void*) -> void* {
        created = std::string(name) + "/" + std::to_string(int(prio)) + "/" + std::to_string(stack);
        return &created;
    };
    hooks.sync_create = [](void*) -> void* { return &signals; };
    hooks.sync_signal = [](void* s, void*) { ++*static_cast<int*>(s); };
    ui_init(&hooks);
    EXPECT_NE(ui_thread_create("swdraw", UI_THREAD_PRIO_HIGH, 4096, worker, nullptr), nullptr);
    EXPECT_EQ(created, "swdraw/3/4096");
    ui_sync_t* s = ui_sync_create();
    ui_sync_signal(s);
    EXPECT_EQ(signals, 1);
    ui_sync_wait(s); // not bound: does nothing rather than crash
    ui_mutex_t* m = ui_mutex_create();
    EXPECT_NE(m, nullptr) << "mutexes keep their defaults";
    ui_mutex_delete(m);
    ui_deinit();
}

} // namespace
