// Toolbox helpers that work on files: file streams, directory walk, JSON settings, checksums.

#include "storage_fixture.h"

#include <toolbox/crc32_calc.h>
#include <toolbox/dir_walk.h>
#include <toolbox/json_config.h>
#include <toolbox/md5_calc.h>
#include <toolbox/stream/file_stream.h>

#include <set>
#include <string>
#include <vector>

using namespace storage_test;

class ToolboxFiles : public StorageTest {};

// The stream holds "0123456789". From the end, -3 gives 7, and from the current position, -2 gives
// 5. A -6 from 5 would be -1: the seek fails but clamps to 0. An absolute 11 fails and clamps to
// 10, the end, so EOF holds.
TEST_F(ToolboxFiles, FileStreamSeekRules) {
    run([this] {
        Stream* stream = file_stream_alloc(storage());
        ASSERT_TRUE(file_stream_open(stream, at("s.bin").c_str(), FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(stream_write(stream, reinterpret_cast<const uint8_t*>("0123456789"), 10), 10U);
        EXPECT_EQ(stream_size(stream), 10U);
        EXPECT_TRUE(stream_seek(stream, -3, StreamOffsetFromEnd));
        EXPECT_EQ(stream_tell(stream), 7U);
        EXPECT_TRUE(stream_seek(stream, -2, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(stream), 5U);
        EXPECT_FALSE(stream_seek(stream, -6, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(stream), 0U);
        EXPECT_FALSE(stream_seek(stream, 11, StreamOffsetFromStart));
        EXPECT_EQ(stream_tell(stream), 10U);
        EXPECT_TRUE(stream_eof(stream));
        // stream_clean empties the file to size 0 without setting an error.
        stream_clean(stream);
        EXPECT_EQ(stream_size(stream), 0U);
        EXPECT_EQ(file_stream_get_error(stream), FSE_OK);
        stream_free(stream);
    });
}

namespace {
// Insert callback for stream_delete_and_insert, which writes the std::string passed as context. It
// reports success only when every byte was written.
bool insert_text(Stream* stream, const void* context) {
    const auto* text = static_cast<const std::string*>(context);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text->data()), text->size()) == text->size();
}
// Insert callback that always fails, so the whole delete-and-insert reports failure.
bool refuse(Stream*, const void*) {
    return false;
}
} // namespace

// Deletes 6 bytes at position 6 ("cruel ") and inserts "big ", giving "hello big world" with the
// cursor at 6 + 4 = 10.
TEST_F(ToolboxFiles, DeleteAndInsertThroughScratchFile) {
    run([this] {
        Stream* stream = file_stream_alloc(storage());
        ASSERT_TRUE(file_stream_open(stream, at("d.txt").c_str(), FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        const std::string text = "hello cruel world";
        stream_write(stream, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        ASSERT_TRUE(stream_seek(stream, 6, StreamOffsetFromStart));
        const std::string insert = "big ";
        EXPECT_TRUE(stream_delete_and_insert(stream, 6, insert_text, &insert));
        EXPECT_EQ(stream_tell(stream), 10U); // cursor after the inserted text
        // Deleting past the end deletes to the end.
        EXPECT_TRUE(stream_delete_and_insert(stream, 1000, nullptr, nullptr));
        // Deleting nothing and then a refused insert returns false, and the text stays "hello big
        // ".
        EXPECT_FALSE(stream_delete_and_insert(stream, 0, refuse, nullptr));
        stream_free(stream);
        EXPECT_EQ(read_file(at("d.txt").c_str()), "hello big ");
        // No scratch file is left behind.
        EXPECT_FALSE(storage_common_exists(storage(), "/ext/.scratch.pad"));
    });
}

// Copies between two file streams with a limit larger than the file.
TEST_F(ToolboxFiles, StreamCopyStopsAtShortChunk) {
    run([this] {
        ASSERT_TRUE(write_file(at("src.bin").c_str(), std::string(1300, 'c')));
        Stream* from = file_stream_alloc(storage());
        Stream* to = file_stream_alloc(storage());
        ASSERT_TRUE(file_stream_open(from, at("src.bin").c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(file_stream_open(to, at("dst.bin").c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(stream_copy(from, to, 2000), 1024U); // two whole chunks, then a short read
        // stream_copy_full reports all 1300 bytes, even after the earlier copy of 1024.
        EXPECT_EQ(stream_copy_full(from, to), 1300U);
        stream_free(from);
        stream_free(to);
    });
}

// An empty directory makes the first dir_walk_read return DirWalkLast at once.
TEST_F(ToolboxFiles, DirWalk) {
    run([this] {
        DirWalk* walk = dir_walk_alloc(storage());
        QuonString* path = quon_string_alloc();
        FileInfo info{};
        ASSERT_TRUE(dir_walk_open(walk, dir.c_str()));
        EXPECT_EQ(dir_walk_read(walk, path, &info), DirWalkLast);
        dir_walk_close(walk);

        ASSERT_TRUE(write_file(at("1.txt").c_str(), "1"));
        ASSERT_EQ(storage_common_mkdir(storage(), at("a").c_str()), FSE_OK);
        // Each file's size equals its number, so the ":size" part of an entry shows which file was
        // reached.
        ASSERT_TRUE(write_file(at("a/2.txt").c_str(), "22"));
        ASSERT_EQ(storage_common_mkdir(storage(), at("a/b").c_str()), FSE_OK);
        ASSERT_TRUE(write_file(at("a/b/3.txt").c_str(), "333"));
        ASSERT_TRUE(write_file(at("a/4.txt").c_str(), "4444"));
        ASSERT_TRUE(write_file(at("5.txt").c_str(), "55555"));

        // Removes the scratch folder prefix from each path and marks directories with "/" and
        // files with ":size". The walk must end with DirWalkLast, not an error.
        auto collect = [&](bool recursive) {
            std::vector<std::string> seen;
            dir_walk_set_recursive(walk, recursive);
            EXPECT_TRUE(dir_walk_open(walk, dir.c_str()));
            DirWalkResult result;
            while((result = dir_walk_read(walk, path, &info)) == DirWalkOK) {
                std::string entry = std::string(quon_string_get_cstr(path)).substr(dir.size());
                if(file_info_is_dir(&info)) {
                    entry += '/';
                } else {
                    entry += ':';
                    entry += std::to_string(info.size);
                }
                seen.push_back(entry);
            }
            EXPECT_EQ(result, DirWalkLast);
            dir_walk_close(walk);
            return seen;
        };
        // The recursive walk lists a directory and then its contents, depth-first, before moving
        // on to the next sibling.
        EXPECT_EQ(collect(true), (std::vector<std::string>{"/1.txt:1", "/a/", "/a/2.txt:2", "/a/b/", "/a/b/3.txt:3",
                                                           "/a/4.txt:4", "/5.txt:5"}));
        // Without recursion, only the three top-level entries appear.
        EXPECT_EQ(collect(false), (std::vector<std::string>{"/1.txt:1", "/a/", "/5.txt:5"}));

        // A filter hides entries but directories are still entered.
        dir_walk_set_filter_cb(
            walk, [](const char*, FileInfo* fileinfo, void*) { return !file_info_is_dir(fileinfo); }, nullptr);
        // The filter rejects directories, so "/a/" and "/a/b/" are missing while the files inside
        // them are still listed.
        EXPECT_EQ(collect(true),
                  (std::vector<std::string>{"/1.txt:1", "/a/2.txt:2", "/a/b/3.txt:3", "/a/4.txt:4", "/5.txt:5"}));
        quon_string_free(path);
        dir_walk_free(walk);
    });
}

// "{not json" counts as missing on open. A read with a default stores that default and still
// reports Missing; a read without a default leaves the variable as it was.
TEST_F(ToolboxFiles, JsonConfigDefaultsAndInvalidText) {
    run([this] {
        const std::string p = at("c.json");
        ASSERT_TRUE(write_file(p.c_str(), "{not json"));
        JsonConfig* config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, p.c_str()), JsonConfigStatusMissing);
        int brightness = 0;
        int default_brightness = 40;
        EXPECT_EQ(json_config_read_int(config, "brightness", &brightness, &default_brightness),
                  JsonConfigStatusMissing);
        EXPECT_EQ(brightness, 40);
        QuonString* name = quon_string_alloc();
        EXPECT_EQ(json_config_read_str(config, "name", name, "kivo"), JsonConfigStatusMissing);
        int untouched = 5;
        EXPECT_EQ(json_config_read_int(config, "absent", &untouched, nullptr), JsonConfigStatusMissing);
        EXPECT_EQ(untouched, 5);
        // Freeing the config writes the defaults it collected back to the file, which the reopen
        // at 749 then reads as valid.
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);

        // The file now holds the defaults only; a type mismatch falls back to the default.
        config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, p.c_str()), JsonConfigStatusOk);
        EXPECT_EQ(json_config_read_int(config, "brightness", &brightness, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(brightness, 40);
        EXPECT_EQ(json_config_read_str(config, "name", name, nullptr), JsonConfigStatusOk);
        EXPECT_STREQ(quon_string_get_cstr(name), "kivo");
        float volume = 0;
        float default_volume = 0.5f;
        // "name" holds a string, so reading it as a number reports Missing and stores the 0.5
        // default.
        EXPECT_EQ(json_config_read_number(config, "name", &volume, &default_volume), JsonConfigStatusMissing);
        EXPECT_FLOAT_EQ(volume, 0.5f);
        EXPECT_EQ(json_config_write_str(config, "name", "bar"), JsonConfigStatusOk);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        quon_string_free(name);

        int value = 0;
        int default_value = 7;
        // one.json does not exist yet, so the single-key read reports Missing and yields the
        // default 7. After the write at 767, it reads 9.
        EXPECT_EQ(json_config_read_single_int(at("one.json").c_str(), "k", &value, &default_value),
                  JsonConfigStatusMissing);
        EXPECT_EQ(value, 7);
        EXPECT_EQ(json_config_write_single_int(at("one.json").c_str(), "k", 9), JsonConfigStatusOk);
        EXPECT_EQ(json_config_read_single_int(at("one.json").c_str(), "k", &value, &default_value), JsonConfigStatusOk);
        EXPECT_EQ(value, 9);
        const std::string text = read_file(p.c_str());
        // The saved text puts a tab after each key's colon; the file text is streamed on failure.
        EXPECT_NE(text.find("\"name\":\t\"bar\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"brightness\":\t40"), std::string::npos) << text;
        // A path that cannot be opened leaves the default in place.
        value = 0;
        // A path in a directory that does not exist gives Error, not Missing, and the default is
        // still stored.
        EXPECT_EQ(json_config_read_single_int("/nowhere/x.json", "k", &value, &default_value), JsonConfigStatusError);
        EXPECT_EQ(value, 7);
    });
}

TEST_F(ToolboxFiles, Crc32AndMd5OfFiles) {
    run([this] {
        std::string data;
        // 1500 bytes, which is not a multiple of 512, so the last chunk is short.
        for(int i = 0; i < 1500; i++) data.push_back(char(i * 31));
        ASSERT_TRUE(write_file(at("data.bin").c_str(), data));
        ASSERT_TRUE(write_file(at("abc.txt").c_str(), "abc"));

        File* file = storage_file_alloc(storage());
        ASSERT_TRUE(storage_file_open(file, at("data.bin").c_str(), FSAM_READ, FSOM_OPEN_EXISTING));
        std::vector<int> progress;
        const uint32_t crc = crc32_calc_file(
            file, [](uint8_t percent, void* context) { static_cast<std::vector<int>*>(context)->push_back(percent); },
            &progress);
        EXPECT_EQ(crc, crc32_calc_buffer(0, data.data(), data.size()));
        // Progress is done·100/1500, truncated: 512 gives 34 and 1024 gives 68. No value is
        // reported for the last, short chunk.
        EXPECT_EQ(progress, (std::vector<int>{34, 68})); // after 512 and 1024 of 1500 bytes
        storage_file_close(file);

        QuonString* digest = quon_string_alloc();
        FS_Error error = FSE_INTERNAL;
        // md5_string_calc_file opens the path on the given closed handle itself and closes it
        // afterwards. The error is set to FSE_OK on success.
        EXPECT_TRUE(md5_string_calc_file(file, at("abc.txt").c_str(), digest, &error));
        // The standard MD5 digest of "abc" in lowercase hex.
        EXPECT_STREQ(quon_string_get_cstr(digest), "900150983cd24fb0d6963f7d28e17f72");
        EXPECT_EQ(error, FSE_OK);
        EXPECT_FALSE(storage_file_is_open(file));
        // A missing file makes it return false and report FSE_NOT_EXIST through `error`.
        EXPECT_FALSE(md5_string_calc_file(file, at("none.txt").c_str(), digest, &error));
        EXPECT_EQ(error, FSE_NOT_EXIST);
        quon_string_free(digest);
        storage_file_free(file);
    });
}
