// TarArchive on a card image through the storage service: archives made by GNU tar unpacked
// plain and compressed, the per-entry filter and the name converter, entries that lead outside
// the destination, hostile archives, and archives we write read back by GNU tar.

#include <tar/microtar.h>
#include <tar/tar_archive.h>

#include "host_tar.h"
#include "storage_fixture.h"

#include <compress/compress.h>
#include <core/log.h>

#include <heatshrink_encoder.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

using namespace host_tar;
using namespace storage_test;

namespace {

// Collects the log text while alive.
class LogCapture {
public:
    // handler() builds the same {callback, this} pair for adding and for removing, and the capture
    // must stay alive while it is registered because the handler carries this object as its
    // context.
    LogCapture() { quon_log_add_handler(handler()); }
    ~LogCapture() { quon_log_remove_handler(handler()); }
    // Takes the same lock as callback, so a check never reads text_ while a log line is being
    // appended.
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_.find(text) != std::string::npos;
    }

private:
    QuonLogHandler handler() { return {callback, this}; }
    // The log text arrives as a sized byte range with no terminator, so it is appended by size.
    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->text_.append(reinterpret_cast<const char*>(data), size);
    }
    std::mutex mutex_;
    std::string text_;
};

// Writes the stream header from the given window and lookahead sizes, then the heatshrink encoding
// of tar; to_ths(tar, 13, 6) and to_ths(tar, 8, 4) give two differently sized streams of the same
// archive.
Bytes to_ths(const Bytes& tar, uint8_t window, uint8_t lookahead) {
    Bytes out(HEATSHRINK_STREAM_HEADER_SIZE);
    const HeatshrinkStreamHeader header = {HEATSHRINK_STREAM_MAGIC, 1, window, lookahead};
    heatshrink_stream_header_write(&header, out.data());
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window, lookahead);
    uint8_t buf[4096];
    size_t done = 0, n = 0;
    // sink may accept only part of the remaining input when the encoder is full, so done advances
    // by sunk and the loop repeats until every byte has been taken.
    while(done < tar.size()) {
        size_t sunk = 0;
        heatshrink_encoder_sink(hse, const_cast<uint8_t*>(tar.data()) + done, tar.size() - done, &sunk);
        done += sunk;
        while(heatshrink_encoder_poll(hse, buf, sizeof(buf), &n) == HSER_POLL_MORE) out.insert(out.end(), buf, buf + n);
        // The poll that ends the inner loop can still have produced n bytes, so they are appended
        // here; without this, output would be lost.
        out.insert(out.end(), buf, buf + n);
    }
    // finish reports MORE while encoded output remains, and each poll drains up to 4096 bytes of
    // it.
    while(heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) {
        heatshrink_encoder_poll(hse, buf, sizeof(buf), &n);
        out.insert(out.end(), buf, buf + n);
    }
    heatshrink_encoder_free(hse);
    return out;
}

// Copies byte for byte, so zero bytes in binary data stay in the string.
std::string str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

bool put(const std::string& card_path, const Bytes& data) {
    return write_file(card_path.c_str(), str(data));
}

// Only FSE_OK counts; any other stat result, including errors other than a missing path, reads as
// absent.
bool exists(const std::string& card_path) {
    return storage_common_stat(storage(), card_path.c_str(), nullptr) == FSE_OK;
}

bool unpack(const std::string& archive_path, const std::string& destination,
            TarArchiveNameConverter converter = nullptr, tar_unpack_file_cb filter = nullptr,
            void* filter_context = nullptr) {
    TarArchive* archive = tar_archive_alloc(storage());
    bool ok = tar_archive_open(archive, archive_path.c_str(), tar_archive_get_mode_for_path(archive_path.c_str()));
    if(ok) {
        tar_archive_set_file_callback(archive, filter, filter_context);
        ok = tar_archive_unpack_to(archive, destination.c_str(), converter);
    }
    tar_archive_free(archive);
    return ok;
}

// The host folder is made after the storage setup and removed before the storage teardown.
class TarArchiveTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        host = temp_dir();
    }
    void TearDown() override {
        sh("rm -rf " + host);
        StorageTest::TearDown();
    }
    std::string host;
};

// names collects every entry the filter saw, prefixed "D " or "F "; refuse names one entry to turn
// down.
struct SeenEntries {
    std::set<std::string> names;
    std::string refuse;
};

// Returns false only when the entry's name equals refuse exactly, which makes the unpack skip that
// entry.
bool record_entry(const char* name, bool is_directory, void* context) {
    auto* seen = static_cast<SeenEntries*>(context);
    seen->names.insert(std::string(is_directory ? "D " : "F ") + name);
    return seen->refuse != name;
}

// tar -P with --no-recursion stores a single "/" folder entry, and -r then appends the tree, so
// the archive starts with an absolute folder name.
TEST_F(TarArchiveTest, UnpacksGnuTarArchivesPlainAndCompressed) {
    const Bytes binary = random_bytes(100000, 5);
    ASSERT_EQ(sh("mkdir -p " + host + "/src/sub/deeper && cd " + host + "/src && printf hello > a.txt && : > empty" +
                 " && ln -s a.txt link && printf deep > sub/deeper/c.txt"),
              0);
    write_host(host + "/src/sub/b.bin", binary);
    // A "/" folder entry first (absolute names kept), then the tree.
    ASSERT_EQ(sh("cd " + host + "/src && tar -cPf ../t.tar --no-recursion / && tar -rf ../t.tar a.txt empty link sub"),
              0);
    const Bytes tar = read_host(host + "/t.tar");

    run([&] {
        ASSERT_TRUE(put(at("t.tar"), tar));
        ASSERT_TRUE(put(at("t.ths"), to_ths(tar, 13, 6)));
        ASSERT_TRUE(put(at("small.ths"), to_ths(tar, 8, 4)));
        // Each archive goes to its own out_ folder, with a fresh LogCapture and SeenEntries, so no
        // check sees text or names left by an earlier archive.
        for(const char* archive : {"t.tar", "t.ths", "small.ths"}) {
            SCOPED_TRACE(archive);
            const std::string out = at((std::string("out_") + archive).c_str());
            LogCapture log;
            SeenEntries seen;
            ASSERT_TRUE(unpack(at(archive), out, nullptr, record_entry, &seen));
            EXPECT_EQ(read_file((out + "/a.txt").c_str()), "hello");
            EXPECT_TRUE(exists(out + "/empty"));
            EXPECT_EQ(read_file((out + "/empty").c_str()), "");
            EXPECT_EQ(read_file((out + "/sub/b.bin").c_str()), str(binary));
            EXPECT_EQ(read_file((out + "/sub/deeper/c.txt").c_str()), "deep");
            // The symlink entry is skipped: nothing is written at its path and only the log
            // records it.
            EXPECT_FALSE(exists(out + "/link"));
            EXPECT_TRUE(log.contains("not extracting unsupported type \"link\""));
            EXPECT_TRUE(log.contains("Restoring '" + out + "'"));
            // The filter is handed names exactly as stored, such as "/" and "sub/deeper/" with
            // their trailing slash.
            EXPECT_TRUE(seen.names.count("D /"));
            EXPECT_TRUE(seen.names.count("D sub/deeper/"));
            EXPECT_TRUE(seen.names.count("F sub/b.bin"));
        }
    });
}

// quon_string_set takes the new text, and the temporary string is freed afterwards; "d/two"
// becomes "renamed_d/two".
void add_prefix(QuonString* name) {
    QuonString* prefixed = quon_string_alloc_printf("renamed_%s", quon_string_get_cstr(name));
    quon_string_set(name, prefixed);
    quon_string_free(prefixed);
}

// "one" is refused by the filter, so neither its own nor its renamed name appears, while "d/two"
// is renamed and the folder entry "d/" keeps its name.
TEST_F(TarArchiveTest, FilterSkipsAndConverterRenamesFiles) {
    ASSERT_EQ(sh("mkdir -p " + host + "/src/d && cd " + host + "/src && printf 1 > one && printf 2 > d/two" +
                 " && tar -cf ../t.tar one d"),
              0);
    run([&] {
        ASSERT_TRUE(put(at("t.tar"), read_host(host + "/t.tar")));
        LogCapture log;
        SeenEntries seen{{}, "one"};
        ASSERT_TRUE(unpack(at("t.tar"), at("out"), add_prefix, record_entry, &seen));
        EXPECT_TRUE(log.contains("filter: skipping entry \"one\""));
        EXPECT_FALSE(exists(at("out/one")));
        EXPECT_FALSE(exists(at("out/renamed_one")));
        // The converter rewrites the whole entry name; folders keep theirs.
        EXPECT_EQ(read_file(at("out/renamed_d/two").c_str()), "2");
        EXPECT_TRUE(exists(at("out/d")));
    });
}

// Archives written on the card with our writer, for names GNU tar will not produce.
Bytes archive_with(const std::vector<std::pair<std::string, char>>& entries) {
    // The writer gets only a write callback that appends to the vector, with no read or seek, and
    // the return codes of the mtar calls are not checked.
    Bytes data;
    mtar_t tar = {};
    tar.stream = &data;
    tar.write = [](mtar_t* t, const void* in, unsigned size) {
        auto* d = static_cast<Bytes*>(t->stream);
        d->insert(d->end(), static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + size);
        return int(MTAR_ESUCCESS);
    };
    for(const auto& [name, type] : entries) {
        if(type == MTAR_TDIR) {
            mtar_write_dir_header(&tar, name.c_str());
        } else if(type == MTAR_TREG) {
            mtar_write_file_header(&tar, name.c_str(), 4);
            mtar_write_data(&tar, "evil", 4);
        } else {
            // The header is zeroed, so entries of other types carry a size of zero and no data.
            mtar_header_t h = {};
            std::strcpy(h.name, name.c_str());
            h.type = static_cast<unsigned>(type);
            mtar_write_header(&tar, &h);
        }
    }
    mtar_finalize(&tar);
    return data;
}

// GNU tar with -P keeps the "../x" name, giving one real-world case beside four hand-written ones
// that each follow a harmless "ok.txt".
TEST_F(TarArchiveTest, EntriesLeadingOutsideFailTheUnpackAndWriteNothingThere) {
    ASSERT_EQ(sh("cd " + host + " && printf evil > x && mkdir -p in && cd in && printf ok > ok.txt" +
                 " && tar -cPf ../gnu.tar ok.txt ../x"),
              0);
    struct Case {
        const char* what;
        Bytes archive;
    } cases[] = {
        {"GNU tar, ../x", read_host(host + "/gnu.tar")},
        {"nested ..", archive_with({{"ok.txt", '0'}, {"sub/../../x", '0'}})},
        {"backslashes", archive_with({{"ok.txt", '0'}, {"..\\x", '0'}})},
        {"folder", archive_with({{"ok.txt", '0'}, {"../x/", '5'}})},
        {"absolute with ..", archive_with({{"ok.txt", '0'}, {"/../x", '0'}})},
    };
    run([&] {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(put(at("bad.tar"), c.archive));
            LogCapture log;
            EXPECT_FALSE(unpack(at("bad.tar"), at("dest")));
            // Refused by name, not merely by a file system that happens to reject the path.
            EXPECT_TRUE(log.contains("leads outside"));
            EXPECT_FALSE(log.contains("reties"));
            // The file must appear neither beside the destination folder nor at the card's root.
            EXPECT_FALSE(exists(at("x")));
            EXPECT_FALSE(exists("/ext/x"));
            // The destination is cleared between cases, so an ok.txt left by one case cannot
            // affect the next.
            storage_simply_remove_recursive(storage(), at("dest").c_str());
        }
    });
}

TEST_F(TarArchiveTest, HostileArchivesAreRefusedOrSkipped) {
    // Sixty "d/" segments and "leaf" make a 124-character path.
    const std::string deep = [] {
        std::string p;
        for(int i = 0; i < 60; i++) p += "d/";
        return p + "leaf";
    }();
    run([&] {
        // Size larger than the data that follows.
        Bytes lying = archive_with({{"a", '0'}});
        // The size field now claims octal 77777, i.e. 32767 bytes, while only 4 bytes of data
        // follow.
        std::memcpy(lying.data() + 124, "00000077777", 11);
        unsigned sum = 0;
        // The checksum is taken with its own field filled with spaces; snprintf with a limit of 8
        // writes six octal digits and a NUL, leaving the field's last byte as a space.
        std::memset(lying.data() + 148, ' ', 8);
        for(int i = 0; i < 512; i++) sum += lying[i];
        std::snprintf(reinterpret_cast<char*>(lying.data()) + 148, 8, "%06o", sum);
        ASSERT_TRUE(put(at("lying.tar"), lying));
        EXPECT_FALSE(unpack(at("lying.tar"), at("lying")));

        // Truncated in the middle of the data, plain and compressed.
        const Bytes good = archive_with({{"a", '0'}, {"b", '0'}});
        // 600 bytes keep the first 512-byte header and 88 bytes of its data record, so the cut
        // falls inside a's data.
        ASSERT_TRUE(put(at("cut.tar"), Bytes(good.begin(), good.begin() + 600)));
        EXPECT_FALSE(unpack(at("cut.tar"), at("cut")));
        const Bytes ths = to_ths(good, 8, 4);
        // Half of the compressed stream, so decoding runs out partway through the archive.
        ASSERT_TRUE(put(at("cut.ths"), Bytes(ths.begin(), ths.begin() + ths.size() / 2)));
        EXPECT_FALSE(unpack(at("cut.ths"), at("cut2")));

        // A ".ths" without the magic does not open.
        Bytes bad_magic = ths;
        // Changes one byte of the stream header written by to_ths.
        bad_magic[3] = 'X';
        ASSERT_TRUE(put(at("bad.ths"), bad_magic));
        TarArchive* archive = tar_archive_alloc(storage());
        EXPECT_FALSE(tar_archive_open(archive, at("bad.ths").c_str(), TarOpenModeReadHeatshrink));
        // The same archive object is reused after a failed open; a missing file also fails to
        // open.
        EXPECT_FALSE(tar_archive_open(archive, at("missing.tar").c_str(), TarOpenModeRead));
        tar_archive_free(archive);

        // 10000 entries of a type that is skipped, and a file 60 folders deep.
        std::vector<std::pair<std::string, char>> many;
        for(int i = 0; i < 10000; i++) many.push_back({"fifo" + std::to_string(i), MTAR_TFIFO});
        many.push_back({deep, '0'});
        const Bytes big = archive_with(many);
        ASSERT_TRUE(put(at("many.tar"), big));
        archive = tar_archive_alloc(storage());
        ASSERT_TRUE(tar_archive_open(archive, at("many.tar").c_str(), TarOpenModeRead));
        // The count includes the 10000 skipped entries plus the deep file.
        EXPECT_EQ(tar_archive_get_entries_count(archive), 10001);
        EXPECT_TRUE(tar_archive_unpack_to(archive, at("many").c_str(), nullptr));
        tar_archive_free(archive);
        EXPECT_EQ(read_file(at(("many/" + deep).c_str()).c_str()), "evil");
        // The unpack still succeeds as a whole even though no FIFO is created.
        EXPECT_FALSE(exists(at("many/fifo0")));
    });
}

TEST_F(TarArchiveTest, GnuTarReadsArchivesWeWrite) {
    const Bytes binary = random_bytes(40000, 9);
    run([&] {
        ASSERT_EQ(storage_common_mkdir(storage(), at("tree").c_str()), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage(), at("tree/sub").c_str()), FSE_OK);
        ASSERT_TRUE(put(at("tree/sub/b.bin"), binary));
        ASSERT_TRUE(put(at("tree/a.txt"), {'a'}));

        TarArchive* archive = tar_archive_alloc(storage());
        ASSERT_TRUE(tar_archive_open(archive, at("ours.tar").c_str(), TarOpenModeWrite));
        // The card folder "tree" is stored under the name "pkg", so its files appear as pkg/a.txt
        // and pkg/sub/b.bin.
        EXPECT_TRUE(tar_archive_add_dir(archive, at("tree").c_str(), "pkg"));
        const char note[] = "from memory";
        EXPECT_TRUE(
            tar_archive_store_data(archive, "pkg/note.txt", reinterpret_cast<const uint8_t*>(note), sizeof(note) - 1));
        // The header promises 10 bytes: after 5 the entry cannot be finalized, a 6-byte block is
        // refused because 5 + 6 exceeds 10, and 5 more bytes complete it.
        EXPECT_TRUE(tar_archive_file_add_header(archive, "pkg/partial", 10));
        EXPECT_TRUE(tar_archive_file_add_data_block(archive, reinterpret_cast<const uint8_t*>("12345"), 5));
        EXPECT_FALSE(tar_archive_file_finalize(archive)); // 5 bytes short
        EXPECT_FALSE(tar_archive_file_add_data_block(archive, reinterpret_cast<const uint8_t*>("123456"), 6));
        EXPECT_TRUE(tar_archive_file_add_data_block(archive, reinterpret_cast<const uint8_t*>("67890"), 5));
        EXPECT_TRUE(tar_archive_file_finalize(archive));
        EXPECT_TRUE(tar_archive_finalize(archive));
        tar_archive_free(archive);

        // The archive is copied from the card to the host folder inside run so GNU tar can read it
        // afterwards.
        const std::string written = read_file(at("ours.tar").c_str());
        write_host(host + "/ours.tar", Bytes(written.begin(), written.end()));
    });
    // Extraction runs on the host after run has returned, and the checks below compare every
    // extracted file with what was stored.
    ASSERT_EQ(sh("mkdir " + host + "/out && tar -C " + host + "/out -xf " + host + "/ours.tar"), 0);
    EXPECT_EQ(read_host(host + "/out/pkg/sub/b.bin"), binary);
    EXPECT_EQ(read_host(host + "/out/pkg/a.txt"), Bytes{'a'});
    EXPECT_EQ(str(read_host(host + "/out/pkg/note.txt")), "from memory");
    EXPECT_EQ(str(read_host(host + "/out/pkg/partial")), "1234567890");
    EXPECT_EQ(sh("test -d " + host + "/out/pkg/sub"), 0);
}

} // namespace
