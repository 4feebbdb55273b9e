// Stream-file interface: descriptors, the hooks, and FILE* streams over them.

#include "storage_fixture.h"

#include <storage_posix.h>
#include <storage_posix_fopen.h>

#include <cstring>
#include <string>

using namespace storage_test;

class StoragePosix : public StorageTest {};

// Opens two files at once and checks that they get distinct descriptors. fstat reports a regular
// file of the 1234 bytes written, and a storage descriptor is never a terminal.
TEST_F(StoragePosix, DescriptorsFstatAndLseek) {
    run([this] {
        ASSERT_TRUE(write_file(at("f.bin").c_str(), std::string(1234, 'q')));
        ASSERT_TRUE(write_file(at("g.bin").c_str(), "0123456789"));
        const int a = storage_posix_open(at("f.bin").c_str(), STORAGE_POSIX_O_RDONLY, 0);
        const int b = storage_posix_open(at("g.bin").c_str(), STORAGE_POSIX_O_RDONLY, 0);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        EXPECT_NE(a, b);
        struct stat st;
        EXPECT_EQ(storage_posix_fstat(a, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 1234);
        EXPECT_EQ(storage_posix_isatty(a), 0);

        // Each lseek returns the new offset: SEEK_END gives 10, SEEK_SET 3 gives 3, and SEEK_CUR
        // +2 gives 5. The negative absolute seek returns -1 and leaves the offset at 5, so the
        // next three bytes read are "567".
        EXPECT_EQ(storage_posix_lseek(b, 0, SEEK_END), 10);
        EXPECT_EQ(storage_posix_lseek(b, 3, SEEK_SET), 3);
        EXPECT_EQ(storage_posix_lseek(b, 2, SEEK_CUR), 5);
        EXPECT_EQ(storage_posix_lseek(b, -1, SEEK_SET), -1);
        char text[8] = {};
        EXPECT_EQ(storage_posix_read(b, text, 3), 3);
        EXPECT_STREQ(text, "567");

        // The smallest free number is reused.
        EXPECT_EQ(storage_posix_close(a), 0);
        // Closing a frees its number, and the next open gets that same number back.
        const int c = storage_posix_open(at("f.bin").c_str(), STORAGE_POSIX_O_RDONLY, 0);
        EXPECT_EQ(c, a);
        EXPECT_EQ(storage_posix_close(c), 0);
        EXPECT_EQ(storage_posix_close(b), 0);
        // A path that does not exist yields -1, the same as POSIX open.
        EXPECT_EQ(storage_posix_open(at("missing").c_str(), STORAGE_POSIX_O_RDONLY, 0), -1);
    });
}

// fprintf, fseek, ftell, fgets and fclose all run on a FILE* backed by the storage service.
TEST_F(StoragePosix, FileStreamsThroughTheHooks) {
    run([this] {
        FILE* out = storage_posix_fopen(at("text.txt").c_str(), "w");
        ASSERT_NE(out, nullptr);
        for(int i = 0; i < 1000; i++) fprintf(out, "line %d\n", i);
        EXPECT_EQ(fclose(out), 0);

        FILE* in = storage_posix_fopen(at("text.txt").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(fseek(in, 0, SEEK_END), 0);
        const long size = ftell(in);
        EXPECT_GT(size, 8000);
        rewind(in);
        char line[32];
        int count = 0;
        while(fgets(line, sizeof(line), in)) {
            EXPECT_EQ(std::string(line), "line " + std::to_string(count) + "\n");
            count++;
        }
        EXPECT_EQ(count, 1000);
        fclose(in);

        // Mode "a" writes after the old end, so the text from offset size onward is only the
        // appended "tail\n".
        FILE* append = storage_posix_fopen(at("text.txt").c_str(), "a");
        ASSERT_NE(append, nullptr);
        fputs("tail\n", append);
        fclose(append);
        EXPECT_EQ(read_file(at("text.txt").c_str()).substr(size_t(size)), "tail\n");
        // With mode "r", a missing file gives a null stream.
        EXPECT_EQ(storage_posix_fopen(at("nothing.txt").c_str(), "r"), nullptr);
    });
}
