// The request cycle: path rules, partition state, open records, waiting opens, chunked
// transfers and the checks of each command.

#include "storage_fixture.h"

#include <storage_i.h>

#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/thread.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

// A runtime thread running `body` in the background; join() waits for it.
class Background {
public:
    // Allocates a runtime thread with a 16384-byte stack and tags it with appid before it starts.
    // body_ therefore runs with that application id, as the storage API requires of its clients.
    explicit Background(std::function<void()> body, const char* appid = "storage_test") : body_(std::move(body)) {
        thread_ = quon_thread_alloc_ex("Background", 16384, entry, this);
        quon_thread_set_appid(thread_, appid);
        quon_thread_start(thread_);
    }
    // Joining in the destructor keeps the locals that the body captures by reference alive until
    // the thread ends, even when an ASSERT returns early from the enclosing lambda.
    ~Background() { join(); }
    // Safe to call twice: after the first join, thread_ is null and later calls return at once.
    void join() {
        if(!thread_) return;
        quon_thread_join(thread_);
        quon_thread_free(thread_);
        thread_ = nullptr;
    }

private:
    // Thread entry point. The context is the Background object, so body_ must outlive the thread,
    // which join() guarantees.
    static int32_t entry(void* context) {
        static_cast<Background*>(context)->body_();
        return 0;
    }
    std::function<void()> body_;
    QuonThread* thread_ = nullptr;
};

} // namespace

// Each parameter is one path that must be refused before any file system work takes place.
class StoragePathRules : public testing::TestWithParam<const char*> {};

TEST_P(StoragePathRules, InvalidPathsAreRefusedByName) {
    run([] {
        EXPECT_EQ(storage_common_stat(storage(), GetParam(), nullptr), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_mkdir(storage(), GetParam()), FSE_INVALID_NAME);
        File* file = storage_file_alloc(storage());
        EXPECT_FALSE(storage_file_open(file, GetParam(), FSAM_READ_WRITE, FSOM_OPEN_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME);
        storage_file_free(file);
    });
}

// The table covers unknown or truncated prefixes, the root and the empty string, and wrong letter
// case. It also has a missing leading slash, the /int prefix, and dot segments that climb out of
// /ext or the /data alias into another partition or above the root. All of these must give
// FSE_INVALID_NAME.
INSTANTIATE_TEST_SUITE_P(Table, StoragePathRules,
                         testing::Values("/extra/x", "/bk", "/", "", "/EXT/a", "/Bkp/a", "ext/a", "/int/a",
                                         "/ext/../bkp/x", "/ext/a/../../x", "/data/../../../bkp/x", "/ext/./.."));

// The bare partition path "/ext" opens as a directory and has a writable file system with some
// space used and some free. sd_status accepts both partition names and refuses an unknown one by
// name.
TEST(StorageService, PartitionRootAndDotsInsideThePartition) {
    run([] {
        File* dir = storage_file_alloc(storage());
        EXPECT_TRUE(storage_dir_open(dir, "/ext"));
        storage_file_free(dir);
        uint64_t total = 0, free_space = 0;
        bool read_only = true;
        EXPECT_EQ(storage_common_fs_info(storage(), "/ext", &total, &free_space, &read_only), FSE_OK);
        EXPECT_FALSE(read_only);
        EXPECT_GT(total, free_space);
        EXPECT_GT(free_space, 0U);
        EXPECT_EQ(storage_sd_status(storage(), "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage(), "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage(), "/foo"), FSE_INVALID_NAME);
        // Creates and then removes a directory directly under the partition root.
        ASSERT_TRUE(storage_simply_mkdir(storage(), "/ext/dots"));
        EXPECT_TRUE(storage_simply_remove_recursive(storage(), "/ext/dots"));
    });
}

// The backup partition starts out read-only. The test unlocks it only to add or remove a fixture
// file and locks it again at once.
TEST(StorageService, BackupIsReadOnlyAfterStart) {
    run([] {
        Storage* s = storage();
        uint64_t total = 0;
        bool read_only = false;
        ASSERT_EQ(storage_common_fs_info(s, "/bkp", &total, nullptr, &read_only), FSE_OK);
        EXPECT_TRUE(read_only);
        // Integer division, so any total from 255 MiB up to just under 256 MiB passes.
        EXPECT_EQ(total / (1024 * 1024), 255U); // 256 MiB partition less the file system's own areas

        // Put a file there while unlocked, then lock again.
        storage_backup_set_readonly(s, false);
        ASSERT_TRUE(write_file("/bkp/ro.bin", "backup"));
        storage_backup_set_readonly(s, true);

        // While locked, every kind of change is refused with FSE_DENIED. That includes creating a
        // file, mkdir, remove, format, and making a file system on "/".
        File* file = storage_file_alloc(s);
        EXPECT_FALSE(storage_file_open(file, "/bkp/new.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);
        EXPECT_EQ(storage_common_mkdir(s, "/bkp/dir"), FSE_DENIED);
        EXPECT_EQ(storage_common_remove(s, "/bkp/ro.bin"), FSE_DENIED);
        EXPECT_EQ(storage_sd_format(s, "/bkp"), FSE_DENIED);
        EXPECT_EQ(storage_sd_make_filesystem(s, "/"), FSE_DENIED);

        // Reading a file on the locked partition still works. Sync, truncate and write on the same
        // read handle are denied, and a denied write returns 0 bytes.
        file = storage_file_alloc(s);
        ASSERT_TRUE(storage_file_open(file, "/bkp/ro.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        char text[8] = {};
        EXPECT_EQ(storage_file_read(file, text, sizeof(text)), 6U);
        EXPECT_STREQ(text, "backup");
        EXPECT_FALSE(storage_file_sync(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        EXPECT_FALSE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_write(file, "x", 1), 0U);
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);

        // One service serves the whole test program, so the file is removed and the lock restored
        // for the tests that follow.
        storage_backup_set_readonly(s, false);
        EXPECT_EQ(storage_common_remove(s, "/bkp/ro.bin"), FSE_OK);
        storage_backup_set_readonly(s, true);
    });
}

class StorageFiles : public StorageTest {};

TEST_F(StorageFiles, ReadOf200000BytesTakesFourRequests) {
    run([this] {
        std::string data(250000, '\0');
        // The pattern i·7 + i/251 does not repeat on a short period. A chunk copied to the wrong
        // offset therefore fails the memcmp.
        for(size_t i = 0; i < data.size(); i++) data[i] = char(i * 7 + i / 251);
        ASSERT_TRUE(write_file(at("big.bin").c_str(), data));
        File* file = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(file, at("big.bin").c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
        std::vector<char> buffer(200000);
        // read_requests counts for the whole service, so only the difference across this one read
        // is checked.
        const uint32_t before = storage()->read_requests;
        EXPECT_EQ(storage_file_read(file, buffer.data(), buffer.size()), 200000U);
        // One 200000-byte read must be served as exactly four requests to the service.
        EXPECT_EQ(storage()->read_requests - before, 4U);
        EXPECT_EQ(std::memcmp(buffer.data(), data.data(), buffer.size()), 0);
        // Near the end: a short chunk ends the loop with the partial count.
        EXPECT_EQ(storage_file_read(file, buffer.data(), buffer.size()), 50000U);
        EXPECT_EQ(std::memcmp(buffer.data(), data.data() + 200000, 50000), 0);
        // Only 250000 bytes exist, so the second read stops at the end of the file and the handle
        // reports EOF.
        EXPECT_TRUE(storage_file_eof(file));
        // A zero-length read returns 0 without error.
        EXPECT_EQ(storage_file_read(file, buffer.data(), 0), 0U);
        storage_file_free(file);
    });
}

// The third argument of storage_file_seek picks absolute (true) or relative (false): absolute 3
// and then relative 2 give position 5.
TEST_F(StorageFiles, SeekTellTruncateAndRelativeSeekForwardOnly) {
    run([this] {
        ASSERT_TRUE(write_file(at("s.bin").c_str(), "0123456789"));
        File* file = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(file, at("s.bin").c_str(), FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(storage_file_seek(file, 3, true));
        EXPECT_TRUE(storage_file_seek(file, 2, false));
        EXPECT_EQ(storage_file_tell(file), 5U);
        // Truncation cuts the file at the current position, so seeking to 4 first leaves "0123".
        // The position then equals the size, which is EOF.
        EXPECT_TRUE(storage_file_seek(file, 4, true));
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 4U);
        EXPECT_TRUE(storage_file_eof(file));
        EXPECT_TRUE(storage_file_sync(file));
        storage_file_free(file);
        EXPECT_EQ(read_file(at("s.bin").c_str()), "0123");
        // A relative seek by a huge offset moves forward (clipped at the end of a file opened
        // for reading), never wrapping round to an earlier position.
        file = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(file, at("s.bin").c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(storage_file_seek(file, 2, true));
        // The return value of this seek is ignored on purpose; only the resulting position is
        // checked. 4 is the truncated size, the end of the file.
        storage_file_seek(file, 0xFFFFFFF0U, false);
        EXPECT_EQ(storage_file_tell(file), 4U);
        storage_file_free(file);
    });
}

// One File handle is reused across opens, and each open follows a close.
TEST_F(StorageFiles, OpenModes) {
    run([this] {
        const std::string p = at("m.txt");
        File* file = storage_file_alloc(storage());
        EXPECT_FALSE(storage_file_open(file, p.c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        EXPECT_TRUE(storage_file_is_open(file)); // a failed open still holds the handle
        storage_file_close(file);
        EXPECT_FALSE(storage_file_is_open(file));
        // FSOM_CREATE_NEW succeeds only when the file is absent; the second try at 407 fails with
        // FSE_EXIST.
        ASSERT_TRUE(storage_file_open(file, p.c_str(), FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_write(file, "abc", 3), 3U);
        storage_file_close(file);
        EXPECT_FALSE(storage_file_open(file, p.c_str(), FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(file), FSE_EXIST);
        storage_file_close(file);
        // FSOM_OPEN_APPEND writes after the existing three bytes, giving "abcde".
        // FSOM_CREATE_ALWAYS at 414 then empties the file again.
        ASSERT_TRUE(storage_file_open(file, p.c_str(), FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_write(file, "de", 2), 2U);
        storage_file_close(file);
        EXPECT_EQ(read_file(p.c_str()), "abcde");
        ASSERT_TRUE(storage_file_open(file, p.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS));
        storage_file_close(file);
        EXPECT_EQ(read_file(p.c_str()), "");
        storage_file_free(file);
        // file_exists and dir_exists each tell a file from a directory, so each is true only for
        // its own kind.
        EXPECT_TRUE(storage_file_exists(storage(), p.c_str()));
        EXPECT_FALSE(storage_dir_exists(storage(), p.c_str()));
        EXPECT_TRUE(storage_dir_exists(storage(), dir.c_str()));
    });
}

// A freshly allocated handle that was never opened. Read, write, close and dir_read each fail and
// set FSE_INVALID_PARAMETER as the handle's error.
TEST_F(StorageFiles, HandleThatIsNotOpenFailsWithInvalidParameter) {
    run([] {
        File* file = storage_file_alloc(storage());
        char byte = 0;
        EXPECT_EQ(storage_file_read(file, &byte, 1), 0U);
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        EXPECT_EQ(storage_file_write(file, &byte, 1), 0U);
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        EXPECT_FALSE(storage_dir_read(file, nullptr, nullptr, 0));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        storage_file_free(file);
    });
}

// Reading an empty directory returns false at once with FSE_NOT_EXIST, which marks the end of a
// listing, not a fault.
TEST_F(StorageFiles, DirectoryListingAndEmptyDirectory) {
    run([this] {
        File* d = storage_file_alloc(storage());
        ASSERT_TRUE(storage_dir_open(d, dir.c_str()));
        FileInfo info{};
        // An 8-byte name buffer holds 7 characters and the terminator, so "a_long_file_name.txt"
        // comes back as "a_long_".
        char name[8];
        EXPECT_FALSE(storage_dir_read(d, &info, name, sizeof(name)));
        EXPECT_EQ(storage_file_get_error(d), FSE_NOT_EXIST);
        storage_dir_close(d);

        ASSERT_TRUE(write_file(at("a_long_file_name.txt").c_str(), "12345"));
        ASSERT_EQ(storage_common_mkdir(storage(), at("sub").c_str()), FSE_OK);
        // A second mkdir of the same path is refused with FSE_EXIST.
        EXPECT_EQ(storage_common_mkdir(storage(), at("sub").c_str()), FSE_EXIST);
        ASSERT_TRUE(storage_dir_open(d, dir.c_str()));
        std::vector<std::string> seen;
        while(storage_dir_read(d, &info, name, sizeof(name))) {
            std::string entry = name;
            if(file_info_is_dir(&info)) {
                entry += '/';
            } else {
                entry += ':';
                entry += std::to_string(info.size);
            }
            seen.push_back(entry);
        }
        EXPECT_EQ(storage_file_get_error(d), FSE_NOT_EXIST);
        // Files carry ":size" and directories a trailing "/". The list expects the file before the
        // subdirectory.
        EXPECT_EQ(seen, (std::vector<std::string>{"a_long_:5", "sub/"})); // truncated to the buffer
        // After a rewind, the first entry comes back again. A null FileInfo is accepted when only
        // the name is wanted.
        EXPECT_TRUE(storage_dir_rewind(d));
        EXPECT_TRUE(storage_dir_read(d, nullptr, name, sizeof(name)));
        EXPECT_STREQ(name, "a_long_");
        storage_file_free(d);
    });
}

// Counts the close events the service publishes and checks that removing an open file is refused.
TEST_F(StorageFiles, RemoveOfOpenFileAndCloseEvents) {
    run([this] {
        struct Counter {
            std::atomic<int> file_close{0};
            std::atomic<int> dir_close{0};
        } counter;
        auto callback = [](const void* message, void* context) {
            auto* c = static_cast<Counter*>(context);
            const auto* event = static_cast<const StorageEvent*>(message);
            if(event->type == StorageEventTypeFileClose) c->file_close++;
            if(event->type == StorageEventTypeDirClose) c->dir_close++;
        };
        QuonPubSubSubscription* sub = quon_pubsub_subscribe(storage_get_pubsub(storage()), callback, &counter);
        File* file = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(file, at("open.txt").c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // The file is still open through `file`, so remove gives FSE_ALREADY_OPEN. After the close
        // it succeeds, and a second remove gives FSE_NOT_EXIST.
        EXPECT_EQ(storage_common_remove(storage(), at("open.txt").c_str()), FSE_ALREADY_OPEN);
        storage_file_close(file);
        EXPECT_EQ(storage_common_remove(storage(), at("open.txt").c_str()), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage(), at("open.txt").c_str()), FSE_NOT_EXIST);
        ASSERT_TRUE(storage_dir_open(file, dir.c_str()));
        storage_dir_close(file);
        storage_file_free(file);
        // Unsubscribing comes before the counts are read and before `counter` goes out of scope,
        // so no later callback touches a dead local.
        quon_pubsub_unsubscribe(storage_get_pubsub(storage()), sub);
        // Exactly one file close and one directory close were counted over this sequence.
        EXPECT_EQ(counter.file_close.load(), 1);
        EXPECT_EQ(counter.dir_close.load(), 1);
    });
}

// While one handle has the file open for writing, a read open of the same path from another thread
// waits instead of failing.
TEST_F(StorageFiles, WaitingOpenIsReleasedByAnotherThreadsClose) {
    run([this] {
        const std::string p = at("shared.txt");
        File* holder = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(holder, p.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS));
        std::atomic<bool> opened{false};
        Background waiter([&] {
            File* file = storage_file_alloc(storage());
            EXPECT_TRUE(storage_file_open(file, p.c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
            opened = true;
            char text[8] = {};
            EXPECT_EQ(storage_file_read(file, text, sizeof(text)), 4U);
            EXPECT_STREQ(text, "held");
            storage_file_free(file);
        });
        // Other traffic (a close of an unrelated file) must not let the waiter through.
        ASSERT_TRUE(write_file(at("other.txt").c_str(), "x"));
        // 100 ms gives the waiter time to reach its open, so `opened` still being false shows that
        // it is blocked and not merely late.
        quon_delay_ms(100);
        EXPECT_FALSE(opened.load());
        // The four bytes are written before the close, and the waiter must then read exactly
        // "held".
        EXPECT_EQ(storage_file_write(holder, "held", 4), 4U);
        storage_file_close(holder);
        waiter.join();
        EXPECT_TRUE(opened.load());
        storage_file_free(holder);
    });
}

// A failed open still holds its handle (see OpenModes), and with it the path. A writer on another
// thread waits until storage_file_free releases that hold.
TEST_F(StorageFiles, FailedOpenBlocksThePathUntilFreed) {
    run([this] {
        const std::string p = at("missing.txt");
        File* failed = storage_file_alloc(storage());
        EXPECT_FALSE(storage_file_open(failed, p.c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(failed), FSE_NOT_EXIST);
        std::atomic<bool> created{false};
        Background waiter([&] { created = write_file(p.c_str(), "now"); });
        quon_delay_ms(100);
        EXPECT_FALSE(created.load());
        storage_file_free(failed);
        waiter.join();
        EXPECT_TRUE(created.load());
        EXPECT_EQ(read_file(p.c_str()), "now");
    });
}

// Runs with application id "kivo". The /data prefix maps to /ext/apps_data/kivo, and the first
// open under it creates that folder.
TEST(StorageService, DataAliasCreatesTheApplicationFolderOnFirstOpen) {
    run(
        [] {
            EXPECT_FALSE(storage_dir_exists(storage(), "/ext/apps_data/kivo"));
            ASSERT_TRUE(write_file("/data/x.json", "{}"));
            EXPECT_TRUE(storage_dir_exists(storage(), "/ext/apps_data/kivo"));
            EXPECT_EQ(read_file("/ext/apps_data/kivo/x.json"), "{}");
            // /assets maps by the same rule but never creates folders.
            File* file = storage_file_alloc(storage());
            // A missing file under /assets fails to open and creates no apps_assets folder.
            EXPECT_FALSE(storage_file_open(file, "/assets/a.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            storage_file_free(file);
            EXPECT_FALSE(storage_dir_exists(storage(), "/ext/apps_assets/kivo"));
            // Resolving rewrites the path in place, and the rest of the path is kept after the
            // application folder.
            QuonString* path = quon_string_alloc_set_str("/assets/www/index.html");
            storage_common_resolve_path_and_ensure_app_directory(storage(), path);
            EXPECT_STREQ(quon_string_get_cstr(path), "/ext/apps_assets/kivo/www/index.html");
            quon_string_set_str(path, "/datafoo");
            storage_common_resolve_path_and_ensure_app_directory(storage(), path);
            EXPECT_STREQ(quon_string_get_cstr(path), "/ext/apps_data/kivofoo"); // plain prefix match
            quon_string_free(path);
            // Removes the folder so that the first-open check holds again on a later run against a
            // kept image.
            EXPECT_TRUE(storage_simply_remove_recursive(storage(), "/ext/apps_data/kivo"));
        },
        "kivo");
}

TEST(StorageService, TimestampInfoAndEquivalentPaths) {
    run([] {
        // Starts at 77 so the check shows that the call really wrote 0.
        uint32_t timestamp = 77;
        EXPECT_EQ(storage_common_timestamp(storage(), "/ext", &timestamp), FSE_OK);
        EXPECT_EQ(timestamp, 0U);                                            // no calendar clock on this board
        ASSERT_TRUE(write_file("/ext/info.bin", std::string(3 << 20, 'i'))); // used space shows in 512 KiB steps
        SDInfo info{};
        // info is a snapshot, so the large file can be removed before its fields are checked.
        ASSERT_EQ(storage_sd_info(storage(), "/ext", &info), FSE_OK);
        EXPECT_TRUE(storage_simply_remove(storage(), "/ext/info.bin"));
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_STREQ(info.label, "Korvane SD");
        EXPECT_EQ(info.sector_size, 512);
        EXPECT_GT(info.kb_total, info.kb_free);
        EXPECT_GT(info.cluster_size, 0);
        // Only the first five bytes of the product name are compared.
        EXPECT_EQ(std::memcmp(info.product_name, "IMAGE", 5), 0);
        EXPECT_EQ(storage_sd_info(storage(), "/nope", &info), FSE_INVALID_NAME);

        // Equivalence ignores letter case and a trailing slash. A different partition, or a name
        // with extra characters, is not equivalent.
        EXPECT_TRUE(storage_common_equivalent_path(storage(), "/ext/Music", "/ext/MUSIC/"));
        EXPECT_FALSE(storage_common_equivalent_path(storage(), "/ext/Music", "/bkp/Music"));
        EXPECT_FALSE(storage_common_equivalent_path(storage(), "/ext/Music", "/ext/Musicx"));
        EXPECT_STREQ(storage_error_get_desc(FSE_ALREADY_OPEN), "file is already open");
        // An error code outside the known set is described as "unknown error".
        EXPECT_STREQ(storage_error_get_desc(FS_Error(42)), "unknown error");
    });
}
