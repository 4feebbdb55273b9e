// Copy, rename, recursive remove and next free name over real trees.

#include "storage_fixture.h"

#include <cstdlib>
#include <string>

using namespace storage_test;

// Test fixture that adds a fixed tree builder and a matching checker to StorageTest, so the copy,
// rename and remove tests can compare whole trees by content.
class StorageCommon : public StorageTest {
protected:
    // dir/src: a.txt, sub/b.txt, sub/deeper/c.txt, empty/
    void make_tree(const std::string& root) {
        ASSERT_EQ(storage_common_mkdir(storage(), root.c_str()), FSE_OK);
        ASSERT_TRUE(write_file((root + "/a.txt").c_str(), "alpha"));
        ASSERT_EQ(storage_common_mkdir(storage(), (root + "/sub").c_str()), FSE_OK);
        // b.txt is 70000 bytes and is compared byte for byte in expect_tree, so a truncated or
        // partly copied file shows up there, not just a missing one.
        ASSERT_TRUE(write_file((root + "/sub/b.txt").c_str(), std::string(70000, 'b')));
        ASSERT_EQ(storage_common_mkdir(storage(), (root + "/sub/deeper").c_str()), FSE_OK);
        ASSERT_TRUE(write_file((root + "/sub/deeper/c.txt").c_str(), "gamma"));
        ASSERT_EQ(storage_common_mkdir(storage(), (root + "/empty").c_str()), FSE_OK);
    }
    void expect_tree(const std::string& root) {
        EXPECT_EQ(read_file((root + "/a.txt").c_str()), "alpha");
        EXPECT_EQ(read_file((root + "/sub/b.txt").c_str()), std::string(70000, 'b'));
        EXPECT_EQ(read_file((root + "/sub/deeper/c.txt").c_str()), "gamma");
        // empty/ holds no files, so only this existence check shows that an empty folder was
        // carried along by a copy or rename.
        EXPECT_TRUE(storage_dir_exists(storage(), (root + "/empty").c_str()));
    }
};

TEST_F(StorageCommon, CopyFileAndTree) {
    run([this] {
        make_tree(at("src"));
        EXPECT_EQ(storage_common_copy(storage(), at("src/a.txt").c_str(), at("a_copy.txt").c_str()), FSE_OK);
        EXPECT_EQ(read_file(at("a_copy.txt").c_str()), "alpha");
        // A second copy onto an existing destination is refused with FSE_EXIST rather than
        // overwriting it.
        EXPECT_EQ(storage_common_copy(storage(), at("src/a.txt").c_str(), at("a_copy.txt").c_str()), FSE_EXIST);
        EXPECT_EQ(storage_common_copy(storage(), at("nope").c_str(), at("x").c_str()), FSE_NOT_EXIST);
        // Copying a folder copies the whole tree; the source tree is checked afterwards to show it
        // is left intact.
        EXPECT_EQ(storage_common_copy(storage(), at("src").c_str(), at("dst").c_str()), FSE_OK);
        expect_tree(at("dst"));
        expect_tree(at("src"));
        EXPECT_EQ(storage_common_copy(storage(), at("src").c_str(), at("dst").c_str()), FSE_EXIST);
    });
}

TEST_F(StorageCommon, RenameFilesAndTrees) {
    run([this] {
        make_tree(at("src"));
        // Renaming a folder moves the whole tree at once, so the old path no longer exists
        // afterwards.
        EXPECT_EQ(storage_common_rename(storage(), at("src").c_str(), at("moved").c_str()), FSE_OK);
        EXPECT_FALSE(storage_common_exists(storage(), at("src").c_str()));
        expect_tree(at("moved"));

        EXPECT_EQ(storage_common_rename(storage(), at("moved/a.txt").c_str(), at("a.txt").c_str()), FSE_OK);
        EXPECT_EQ(read_file(at("a.txt").c_str()), "alpha");
        EXPECT_FALSE(storage_common_exists(storage(), at("moved/a.txt").c_str()));

        // Onto an existing file: replaced.
        ASSERT_TRUE(write_file(at("b.txt").c_str(), "old"));
        EXPECT_EQ(storage_common_rename(storage(), at("a.txt").c_str(), at("b.txt").c_str()), FSE_OK);
        EXPECT_EQ(read_file(at("b.txt").c_str()), "alpha");

        // Onto itself in other letter case: nothing happens.
        std::string upper = at("B.TXT");
        EXPECT_EQ(storage_common_rename(storage(), at("b.txt").c_str(), upper.c_str()), FSE_OK);
        EXPECT_EQ(read_file(at("b.txt").c_str()), "alpha");

        // These renames are refused: onto itself, into its own subtree, a folder onto a file, and
        // a missing source. Note that a missing source gives FSE_INVALID_NAME, not FSE_NOT_EXIST.
        // A folder onto an existing folder gives FSE_EXIST.
        EXPECT_EQ(storage_common_rename(storage(), at("moved").c_str(), at("moved").c_str()), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_rename(storage(), at("moved").c_str(), at("moved/sub/x").c_str()), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_rename(storage(), at("moved").c_str(), at("b.txt").c_str()), FSE_INVALID_NAME);
        ASSERT_EQ(storage_common_mkdir(storage(), at("other").c_str()), FSE_OK);
        EXPECT_EQ(storage_common_rename(storage(), at("moved").c_str(), at("other").c_str()), FSE_EXIST);
        EXPECT_EQ(storage_common_rename(storage(), at("ghost").c_str(), at("g2").c_str()), FSE_INVALID_NAME);
        // Untouched by the refused renames.
        EXPECT_EQ(read_file(at("moved/sub/deeper/c.txt").c_str()), "gamma");
        EXPECT_TRUE(storage_dir_exists(storage(), at("other").c_str()));
        // other/ stays empty, so the refused rename did not merge moved/ into it.
        EXPECT_FALSE(storage_common_exists(storage(), at("other/sub").c_str()));
    });
}

TEST_F(StorageCommon, RemoveRecursiveAndSimplyHelpers) {
    run([this] {
        make_tree(at("tree"));
        // storage_common_remove removes only an empty folder; a populated one is refused with
        // FSE_DENIED.
        EXPECT_EQ(storage_common_remove(storage(), at("tree").c_str()), FSE_DENIED); // not empty
        EXPECT_TRUE(storage_simply_remove_recursive(storage(), at("tree").c_str()));
        EXPECT_FALSE(storage_common_exists(storage(), at("tree").c_str()));
        // The simply helpers treat "already there" and "already gone" as success. So a repeated
        // mkdir, remove or recursive remove still returns true.
        EXPECT_TRUE(storage_simply_remove_recursive(storage(), at("tree").c_str())); // already gone
        EXPECT_TRUE(storage_simply_mkdir(storage(), at("d").c_str()));
        EXPECT_TRUE(storage_simply_mkdir(storage(), at("d").c_str()));
        EXPECT_TRUE(storage_simply_remove(storage(), at("d").c_str()));
        EXPECT_TRUE(storage_simply_remove(storage(), at("d").c_str()));
        // An open file inside stops the recursive remove.
        make_tree(at("busy"));
        File* file = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(file, at("busy/sub/b.txt").c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
        // While busy/sub/b.txt is open, the recursive remove fails. Once the file is freed, the
        // same call succeeds.
        EXPECT_FALSE(storage_simply_remove_recursive(storage(), at("busy").c_str()));
        storage_file_free(file);
        EXPECT_TRUE(storage_simply_remove_recursive(storage(), at("busy").c_str()));
    });
}

TEST_F(StorageCommon, NextFreeFileName) {
    run([this] {
        QuonString* name = quon_string_alloc();
        // In a folder with no rec.wav, the bare base name comes back; the returned name never
        // includes the extension.
        storage_get_next_filename(storage(), dir.c_str(), "rec", ".wav", name, 255);
        EXPECT_STREQ(quon_string_get_cstr(name), "rec");
        ASSERT_TRUE(write_file(at("rec.wav").c_str(), ""));
        ASSERT_TRUE(write_file(at("rec1.wav").c_str(), ""));
        storage_get_next_filename(storage(), dir.c_str(), "rec", ".wav", name, 255);
        // rec.wav and rec1.wav are taken, so numbering moves on to rec2.
        EXPECT_STREQ(quon_string_get_cstr(name), "rec2");
        // A limit of 3 is exactly the length of "rec", so no digit fits. The bare name comes back
        // even though rec.wav exists.
        storage_get_next_filename(storage(), dir.c_str(), "rec", ".wav", name, 3); // no room for a number
        EXPECT_STREQ(quon_string_get_cstr(name), "rec");
        quon_string_free(name);
    });
}

// For the file-system check after a whole run (STORAGE_TEST_IMAGE): leave a populated card
// behind — long names, a multi-cluster file, nested folders, a file on the backup partition.
TEST(StorageKeep, LeavesContentForTheFileSystemCheck) {
    // This test runs only when STORAGE_TEST_IMAGE is set; otherwise it is skipped.
    if(!std::getenv("STORAGE_TEST_IMAGE")) GTEST_SKIP() << "only for the check after a run";
    run([] {
        Storage* s = storage();
        ASSERT_TRUE(storage_simply_mkdir(s, "/ext/keep"));
        ASSERT_TRUE(storage_simply_mkdir(s, "/ext/keep/a folder with a rather long name"));
        // 40 files of i*1000 bytes each, from 0 to 39000, filled with letters cycling a to z; file
        // number 0 is empty.
        for(int i = 0; i < 40; i++) {
            const std::string path =
                "/ext/keep/a folder with a rather long name/file number " + std::to_string(i) + ".txt";
            ASSERT_TRUE(write_file(path.c_str(), std::string(size_t(i) * 1000, char('a' + i % 26))));
        }
        // 3 << 20 is 3 MiB, so this file needs many clusters.
        ASSERT_TRUE(write_file("/ext/keep/big.bin", std::string(3 << 20, 'z')));
        // A copy followed by a rename leaves entries made by both operations for the later check.
        ASSERT_EQ(storage_common_copy(s, "/ext/keep", "/ext/keep_copy"), FSE_OK);
        ASSERT_EQ(storage_common_rename(s, "/ext/keep_copy", "/ext/keep_moved"), FSE_OK);
        // The backup partition is made writable only for this one write, then set back to
        // read-only.
        storage_backup_set_readonly(s, false);
        ASSERT_TRUE(write_file("/bkp/crypto_backup.bin", std::string(5000, 'k')));
        storage_backup_set_readonly(s, true);
    });
}
