// The ustar reader and writer on archives in memory: archives made by GNU tar are read entry by
// entry, archives we write are listed and unpacked by GNU tar, damaged headers are refused with
// microtar's codes, and random and mutated archives go through the fuzz target.

#include <tar/microtar.h>

#include "host_tar.h"
#include "tar_fuzz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace host_tar;

namespace {

// An archive in memory that can be read, written and sought.
struct MemoryTar {
    Bytes data;
    size_t position = 0;
    mtar_t tar = {};

    MemoryTar() {
        tar.stream = this;
        tar.read = [](mtar_t* t, void* out, unsigned size) {
            auto* m = static_cast<MemoryTar*>(t->stream);
            if(m->position + size > m->data.size()) return int(MTAR_EREADFAIL);
            std::memcpy(out, m->data.data() + m->position, size);
            m->position += size;
            return int(MTAR_ESUCCESS);
        };
        tar.write = [](mtar_t* t, const void* in, unsigned size) {
            auto* m = static_cast<MemoryTar*>(t->stream);
            if(m->data.size() < m->position + size) m->data.resize(m->position + size);
            std::memcpy(m->data.data() + m->position, in, size);
            m->position += size;
            return int(MTAR_ESUCCESS);
        };
        tar.seek = [](mtar_t* t, unsigned pos) {
            auto* m = static_cast<MemoryTar*>(t->stream);
            if(pos > m->data.size()) return int(MTAR_ESEEKFAIL);
            m->position = pos;
            return int(MTAR_ESUCCESS);
        };
    }
    explicit MemoryTar(Bytes bytes) : MemoryTar() { data = std::move(bytes); }
};

struct Entry {
    unsigned type;
    Bytes data;
};

// Every entry with its data; `err` gets the code that ended the walk.
std::map<std::string, Entry> read_all(MemoryTar& m, int* err) {
    std::map<std::string, Entry> entries;
    mtar_header_t h;
    while((*err = mtar_read_header(&m.tar, &h)) == MTAR_ESUCCESS) {
        Entry e{h.type, Bytes(h.size)};
        if(h.size) {
            EXPECT_EQ(mtar_read_data(&m.tar, e.data.data(), h.size), MTAR_ESUCCESS) << h.name;
        }
        entries[h.name] = e;
        if((*err = mtar_next(&m.tar)) != MTAR_ESUCCESS) break;
    }
    return entries;
}

std::string long_path() {
    // 3 folders of 40 characters and a 60-character file name: 183 characters.
    return std::string(40, 'd') + "/" + std::string(40, 'e') + "/" + std::string(40, 'f') + "/" + std::string(60, 'g');
}

class GnuTarPeer : public testing::Test {
protected:
    void SetUp() override { dir = temp_dir(); }
    void TearDown() override { sh("rm -rf " + dir); }
    std::string dir;
};

TEST_F(GnuTarPeer, ReadsArchivesMadeByGnuTar) {
    const Bytes binary = random_bytes(70000, 1);
    ASSERT_EQ(sh("mkdir -p " + dir + "/src/sub/" + long_path().substr(0, 122)), 0);
    write_host(dir + "/src/a.txt", {'h', 'e', 'l', 'l', 'o'});
    write_host(dir + "/src/sub/b.bin", binary);
    write_host(dir + "/src/empty", {});
    write_host(dir + "/src/sub/" + long_path(), {'L'});

    for(const char* format : {"ustar", "gnu"}) {
        SCOPED_TRACE(format);
        // GNU format names over 100 characters use its own long-name entries: left out there.
        const std::string exclude = std::string(format) == "gnu" ? " --exclude=" + std::string(40, 'd') : "";
        ASSERT_EQ(sh("tar --format=" + std::string(format) + exclude + " -C " + dir + "/src -cf " + dir +
                     "/t.tar a.txt sub empty"),
                  0);
        MemoryTar m(read_host(dir + "/t.tar"));
        int err;
        auto entries = read_all(m, &err);
        EXPECT_EQ(err, MTAR_ENULLRECORD);
        EXPECT_EQ(entries["a.txt"].type, unsigned(MTAR_TREG));
        EXPECT_EQ(entries["a.txt"].data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
        EXPECT_EQ(entries["sub/"].type, unsigned(MTAR_TDIR));
        EXPECT_EQ(entries["sub/b.bin"].data, binary);
        EXPECT_TRUE(entries.count("empty") && entries["empty"].data.empty());
        if(exclude.empty()) {
            EXPECT_EQ(entries["sub/" + long_path()].data, Bytes{'L'});
        }

        mtar_header_t h;
        EXPECT_EQ(mtar_find(&m.tar, "sub/b.bin", &h), MTAR_ESUCCESS);
        EXPECT_EQ(h.size, binary.size());
        EXPECT_EQ(mtar_find(&m.tar, "missing", &h), MTAR_ENOTFOUND);
    }
}

TEST_F(GnuTarPeer, GnuTarReadsWhatWeWrite) {
    const Bytes binary = random_bytes(1025, 2);
    const std::string hundred(100, 'n');
    MemoryTar m;
    ASSERT_EQ(mtar_write_dir_header(&m.tar, "top"), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_file_header(&m.tar, "top/bin", unsigned(binary.size())), MTAR_ESUCCESS);
    // Data in pieces; the padding follows the last one.
    ASSERT_EQ(mtar_write_data(&m.tar, binary.data(), 1000), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_data(&m.tar, binary.data() + 1000, 25), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_file_header(&m.tar, hundred.c_str(), 1), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_data(&m.tar, "x", 1), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_file_header(&m.tar, long_path().c_str(), 2), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_data(&m.tar, "LP", 2), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_write_file_header(&m.tar, "top/empty", 0), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_finalize(&m.tar), MTAR_ESUCCESS);
    EXPECT_EQ(m.data.size() % 512, 0U);

    write_host(dir + "/ours.tar", m.data);
    ASSERT_EQ(sh("mkdir " + dir + "/out && tar -C " + dir + "/out -xf " + dir + "/ours.tar"), 0);
    EXPECT_EQ(read_host(dir + "/out/top/bin"), binary);
    EXPECT_EQ(read_host(dir + "/out/" + hundred), Bytes{'x'});
    EXPECT_EQ(read_host(dir + "/out/" + long_path()), (Bytes{'L', 'P'}));
    EXPECT_EQ(sh("test -f " + dir + "/out/top/empty -a ! -s " + dir + "/out/top/empty"), 0);
    // GNU tar finds nothing to complain about (no "lone zero block", no checksum warnings).
    EXPECT_EQ(sh("tar -tvf " + dir + "/ours.tar 2>" + dir + "/err >/dev/null && test ! -s " + dir + "/err"), 0);

    // And our reader reads it back too.
    m.position = 0;
    ASSERT_EQ(mtar_rewind(&m.tar), MTAR_ESUCCESS);
    int err;
    auto entries = read_all(m, &err);
    EXPECT_EQ(err, MTAR_ENULLRECORD);
    EXPECT_EQ(entries.size(), 5U);
    EXPECT_EQ(entries["top"].type, unsigned(MTAR_TDIR));
}

TEST(MicrotarWriter, NamesThatDoNotFitAreRefused) {
    const char* names[] = {
        "",
        // 257 characters
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"
        "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/"
        "cccccccccccccccccccccccccccccccccccccccccccccccccc",
    };
    for(const char* name : names) {
        MemoryTar m;
        EXPECT_EQ(mtar_write_file_header(&m.tar, name, 0), MTAR_EFAILURE) << std::strlen(name);
    }
    // A last segment over 100 characters, or no "/" to split at.
    MemoryTar m;
    EXPECT_EQ(mtar_write_file_header(&m.tar, ("dir/" + std::string(101, 'x')).c_str(), 0), MTAR_EFAILURE);
    EXPECT_EQ(mtar_write_file_header(&m.tar, std::string(101, 'x').c_str(), 0), MTAR_EFAILURE);
    EXPECT_TRUE(m.data.empty());
    // Data beyond the entry's size.
    ASSERT_EQ(mtar_write_file_header(&m.tar, "f", 2), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_write_data(&m.tar, "abc", 3), MTAR_EFAILURE);
}

// A one-entry archive whose header is changed by `edit`, with the checksum made right again
// unless `keep_checksum`.
Bytes edited_archive(void (*edit)(uint8_t* header), bool fix_checksum = true) {
    MemoryTar m;
    mtar_write_file_header(&m.tar, "file", 3);
    mtar_write_data(&m.tar, "abc", 3);
    mtar_finalize(&m.tar);
    edit(m.data.data());
    if(fix_checksum) {
        std::memset(m.data.data() + 148, ' ', 8);
        unsigned sum = 0;
        for(int i = 0; i < 512; i++) sum += m.data[i];
        std::snprintf(reinterpret_cast<char*>(m.data.data()) + 148, 8, "%06o", sum);
    }
    return m.data;
}

TEST(MicrotarReader, DamagedHeaders) {
    struct Case {
        const char* what;
        Bytes archive;
        int header_result;
    } cases[] = {
        {"flipped bit, checksum not matching", edited_archive([](uint8_t* h) { h[0] ^= 4; }, false), MTAR_EBADCHKSUM},
        {"checksum field not octal", edited_archive([](uint8_t* h) { std::memcpy(h + 148, "12x456\0 ", 8); }, false),
         MTAR_EBADCHKSUM},
        {"size not octal", edited_archive([](uint8_t* h) { std::memcpy(h + 124, "0000000009\0", 12); }), MTAR_EFAILURE},
        {"size beyond 32 bits", edited_archive([](uint8_t* h) { std::memcpy(h + 124, "77777777777\0", 12); }),
         MTAR_EFAILURE},
        {"size whose padding wraps", edited_archive([](uint8_t* h) { std::memcpy(h + 124, "37777777777\0", 12); }),
         MTAR_EFAILURE},
        {"base-256 size", edited_archive([](uint8_t* h) { h[124] = 0x80; }), MTAR_EFAILURE},
        {"all zero", Bytes(1024, 0), MTAR_ENULLRECORD},
        {"shorter than a record", Bytes(100, 'x'), MTAR_EREADFAIL},
    };
    for(Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryTar m(c.archive);
        mtar_header_t h;
        EXPECT_EQ(mtar_read_header(&m.tar, &h), c.header_result);
    }
}

TEST(MicrotarReader, LyingSizesAndUnterminatedNames) {
    // A name filling its whole field has no terminator: it ends at the field's end.
    const Bytes full_name = edited_archive([](uint8_t* h) { std::memset(h, 'n', 100); });
    MemoryTar m(full_name);
    mtar_header_t h;
    ASSERT_EQ(mtar_read_header(&m.tar, &h), MTAR_ESUCCESS);
    EXPECT_EQ(std::string(h.name), std::string(100, 'n'));

    // A size larger than the data there is: reading the data fails, nothing past the end.
    MemoryTar lying(edited_archive([](uint8_t* h) { std::memcpy(h + 124, "00000077777\0", 12); }));
    ASSERT_EQ(mtar_read_header(&lying.tar, &h), MTAR_ESUCCESS);
    Bytes data(h.size);
    EXPECT_EQ(mtar_read_data(&lying.tar, data.data(), h.size), MTAR_EREADFAIL);
    EXPECT_NE(mtar_next(&lying.tar), MTAR_ESUCCESS);
    // Asking for more than the entry holds.
    MemoryTar honest(edited_archive([](uint8_t*) {}));
    ASSERT_EQ(mtar_read_header(&honest.tar, &h), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_read_data(&honest.tar, data.data(), 4), MTAR_EFAILURE);
    EXPECT_EQ(mtar_read_data(&honest.tar, data.data(), 3), MTAR_ESUCCESS);
    EXPECT_EQ(std::memcmp(data.data(), "abc", 3), 0);
}

TEST_F(GnuTarPeer, FuzzReplayRandomAndMutatedArchives) {
    ASSERT_EQ(sh("mkdir -p " + dir + "/s/d && echo one > " + dir + "/s/a && echo two > " + dir + "/s/d/b && tar -C " +
                 dir + "/s -cf " + dir + "/seed.tar a d"),
              0);
    const Bytes seed = read_host(dir + "/seed.tar");
    EXPECT_EQ(tar_fuzz_one(seed.data(), seed.size()), 3);
    std::mt19937 rng(99);
    for(int i = 0; i < 20000; i++) {
        Bytes input = seed;
        if(i % 3 == 0) {
            input = random_bytes(rng() % 2048, rng());
        } else {
            // Mutations land in the headers (first 1.5 KiB) most of the time.
            for(int k = 1 + rng() % 6; k > 0; k--) input[rng() % (rng() % 2 ? 1536 : input.size())] = uint8_t(rng());
            if(rng() % 5 == 0) input.resize(rng() % input.size());
        }
        tar_fuzz_one(input.data(), input.size());
    }
}

} // namespace
