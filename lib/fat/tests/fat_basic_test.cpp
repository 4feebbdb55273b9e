// Format, file and directory operations on our own images, checked by the real fsck.
#include <algorithm>
#include <set>

#include "fat_test_util.h"

using namespace fattest;

namespace {

// One format scenario: name labels the image and the test, bytes is the image size, fmt is the
// format mkfs is asked for, and type is the file system the mounted volume must report.
struct FormatCase {
    const char* name;
    uint64_t bytes;
    uint8_t fmt;
    int type;
};

// With FAT_FM_ANY, 2 MiB must come out as FAT12 and 20 MiB as FAT16; FAT32 and exFAT are forced
// explicitly.
const FormatCase kFormats[] = {
    {"fat12", 2u << 20, FAT_FM_ANY, FAT_FS_FAT12},
    {"fat16", 20u << 20, FAT_FM_ANY, FAT_FS_FAT16},
    {"fat32", 40u << 20, FAT_FM_FAT32, FAT_FS_FAT32},
    {"exfat", 8u << 20, FAT_FM_EXFAT, FAT_FS_EXFAT},
};

// Lets gtest print the case's name instead of a raw byte dump of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs MkfsOperationsAndFsck once for each entry of kFormats.
class FatFormatTest : public ::testing::TestWithParam<FormatCase> {};

// A run of operations: create, write, append, truncate, copy, remove, nested directories, names.
void exercise(const std::string& v) {
    auto big = pattern(300000, 1);
    ASSERT_EQ(write_file(v + "big.bin", big), FR_OK);
    ASSERT_EQ(write_file(v + "SHORT.TXT", pattern(100, 2)), FR_OK);
    ASSERT_EQ(write_file(v + "lower.txt", pattern(513, 3)), FR_OK);
    std::string longname = "A rather long file name with spaces and more than thirteen characters.data";
    ASSERT_EQ(write_file(v + longname, pattern(4096, 4)), FR_OK);
    ASSERT_EQ(fat_mkdir((v + "dir1").c_str()), FR_OK);
    // Creating an existing folder a second time must fail with FR_EXIST.
    ASSERT_EQ(fat_mkdir((v + "dir1").c_str()), FR_EXIST);
    ASSERT_EQ(fat_mkdir((v + "dir1/Sub Directory Two").c_str()), FR_OK);
    ASSERT_EQ(fat_mkdir((v + "dir1/Sub Directory Two/third").c_str()), FR_OK);
    // A missing parent folder gives FR_NO_PATH rather than FR_NO_FILE.
    ASSERT_EQ(fat_mkdir((v + "nodir/x").c_str()), FR_NO_PATH);
    // Many files with similar long names exercise ~N tails and directory growth.
    for(int i = 0; i < 40; i++) {
        std::string n = v + "dir1/Sub Directory Two/similar name number " + std::to_string(i) + ".txt";
        ASSERT_EQ(write_file(n, pattern(37 * i, 100 + i)), FR_OK) << n;
    }
    // Append
    FatFile f;
    // "short.txt" opens the file written as "SHORT.TXT": names match without regard to case.
    ASSERT_EQ(fat_open(&f, (v + "short.txt").c_str(), FAT_WRITE | FAT_OPEN_APPEND), FR_OK);
    auto extra = pattern(5000, 5);
    uint32_t bw;
    ASSERT_EQ(fat_write(&f, extra.data(), (uint32_t)extra.size(), &bw), FR_OK);
    ASSERT_EQ(bw, extra.size());
    ASSERT_EQ(fat_close(&f), FR_OK);
    std::vector<uint8_t> got, want = pattern(100, 2);
    want.insert(want.end(), extra.begin(), extra.end());
    // The expected content is the original 100 bytes followed by the 5000 appended ones, 5100
    // bytes in all.
    ASSERT_EQ(read_file(v + "SHORT.txt", &got), FR_OK);
    ASSERT_EQ(got, want);
    // Truncate
    ASSERT_EQ(fat_open(&f, (v + "big.bin").c_str(), FAT_READ | FAT_WRITE), FR_OK);
    ASSERT_EQ(fat_lseek(&f, 70000), FR_OK);
    ASSERT_EQ(fat_truncate(&f), FR_OK);
    // Truncating at position 70000 cuts the 300000-byte file to exactly 70000 bytes.
    ASSERT_EQ(fat_size(&f), 70000u);
    ASSERT_EQ(fat_close(&f), FR_OK);
    ASSERT_EQ(read_file(v + "big.bin", &got), FR_OK);
    ASSERT_EQ(got, std::vector<uint8_t>(big.begin(), big.begin() + 70000));
    // Seek past the end extends with zeros
    ASSERT_EQ(fat_open(&f, (v + "lower.txt").c_str(), FAT_READ | FAT_WRITE), FR_OK);
    // Seeking to 10000 in a 513-byte file grows it to 10000; after the 3-byte write it holds 10003
    // bytes, with a zero at 9999 and 'e' at 10000.
    ASSERT_EQ(fat_lseek(&f, 10000), FR_OK);
    ASSERT_EQ(fat_size(&f), 10000u);
    ASSERT_EQ(fat_write(&f, "end", 3, &bw), FR_OK);
    ASSERT_EQ(fat_close(&f), FR_OK);
    ASSERT_EQ(read_file(v + "lower.txt", &got), FR_OK);
    ASSERT_EQ(got.size(), 10003u);
    ASSERT_EQ(got[9999], 0);
    ASSERT_EQ(got[10000], 'e');
    // Copy
    ASSERT_EQ(read_file(v + longname, &got), FR_OK);
    ASSERT_EQ(write_file(v + "dir1/copy of long.data", got), FR_OK);
    // Stat and listing
    FatFileInfo fi;
    // Looked up in upper case, but fname returns the name in the case it was stored.
    ASSERT_EQ(fat_stat((v + "DIR1/COPY OF LONG.DATA").c_str(), &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 4096u);
    EXPECT_STREQ(fi.fname, "copy of long.data");
    ASSERT_EQ(fat_stat((v + "dir1").c_str(), &fi), FR_OK);
    EXPECT_TRUE(fi.fattrib & FAT_AM_DIR);
    // The bare volume root has no entry, so stat rejects it.
    EXPECT_EQ(fat_stat(v.c_str(), &fi), FR_INVALID_NAME);
    EXPECT_EQ(fat_stat((v + "missing").c_str(), &fi), FR_NO_FILE);
    auto names = list_dir(v + "dir1/Sub Directory Two");
    // 40 similar files plus the folder "third" make 41 entries.
    EXPECT_EQ(names.size(), 41u);
    EXPECT_TRUE(std::find(names.begin(), names.end(), "similar name number 7.txt") != names.end());
    // Remove
    EXPECT_EQ(fat_unlink((v + "dir1/Sub Directory Two").c_str()), FR_DENIED);
    // Removes the 20 even-numbered files, which leaves gaps among the directory's entries.
    for(int i = 0; i < 40; i += 2) {
        std::string n = v + "dir1/Sub Directory Two/similar name number " + std::to_string(i) + ".txt";
        ASSERT_EQ(fat_unlink(n.c_str()), FR_OK);
    }
    ASSERT_EQ(fat_unlink((v + "dir1/Sub Directory Two/third").c_str()), FR_OK);
    // A second unlink of the same path finds nothing.
    ASSERT_EQ(fat_unlink((v + "dir1/Sub Directory Two/third").c_str()), FR_NO_FILE);
    // Rename
    ASSERT_EQ(fat_rename((v + "dir1/copy of long.data").c_str(), (v + "moved.data").c_str()), FR_OK);
    ASSERT_EQ(read_file(v + "moved.data", &got), FR_OK);
    EXPECT_EQ(got, pattern(4096, 4));
    // A folder cannot move into itself or below itself (a loop that nothing would reach).
    EXPECT_EQ(fat_rename((v + "dir1").c_str(), (v + "dir1/inside").c_str()), FR_INVALID_NAME);
    // The same loop check holds when the target path reaches dir1's subfolder through names in
    // another case.
    EXPECT_EQ(fat_rename((v + "dir1").c_str(), (v + "DIR1/sub directory two/inside").c_str()), FR_INVALID_NAME);
    // Code page 437 name
    std::string cp = v + "caf\x82 \x81"
                         "ber.txt";
    ASSERT_EQ(write_file(cp, pattern(10, 9)), FR_OK);
    ASSERT_EQ(fat_stat((v + "CAF\x90 \x9A"
                            "BER.TXT")
                           .c_str(),
                       &fi),
              FR_OK);
    EXPECT_STREQ(fi.fname, "caf\x82 \x81"
                           "ber.txt");
    // Open modes
    EXPECT_EQ(fat_open(&f, (v + "moved.data").c_str(), FAT_WRITE | FAT_CREATE_NEW), FR_EXIST);
    EXPECT_EQ(fat_open(&f, (v + "nothing").c_str(), FAT_READ), FR_NO_FILE);
    // A folder cannot be opened as a file.
    EXPECT_EQ(fat_open(&f, (v + "dir1").c_str(), FAT_READ), FR_NO_FILE);
    // A '*' in a name is rejected as invalid.
    EXPECT_EQ(fat_open(&f, (v + "a*b").c_str(), FAT_READ), FR_INVALID_NAME);
    // Repeated slashes before a name are accepted.
    ASSERT_EQ(fat_open(&f, (v + "///moved.data").c_str(), FAT_READ), FR_OK);
    // A handle opened only for reading refuses writes.
    EXPECT_EQ(fat_write(&f, "x", 1, &bw), FR_DENIED);
    ASSERT_EQ(fat_close(&f), FR_OK);
}

// Fills the volume until it is full, checks the short write, then frees it again.
void fill_volume(const std::string& v) {
    FatFile f;
    ASSERT_EQ(fat_open(&f, (v + "filler.bin").c_str(), FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
    auto chunk = pattern(65536, 77);
    // bw starts at 1 only so that the loop is entered.
    uint32_t bw = 1;
    uint64_t total = 0;
    while(bw) {
        ASSERT_EQ(fat_write(&f, chunk.data(), (uint32_t)chunk.size(), &bw), FR_OK);
        total += bw;
        if(bw < chunk.size()) break;
    }
    ASSERT_EQ(fat_close(&f), FR_OK);
    uint32_t nfree;
    FatVolume* fs;
    ASSERT_EQ(fat_getfree(v.c_str(), &nfree, &fs), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // With no free cluster left, a new file cannot be written. The unlink after it drops whatever
    // entry the attempt left, and its result is ignored.
    EXPECT_EQ(write_file(v + "one more.bin", pattern(100000, 3)), FR_DENIED);
    fat_unlink((v + "one more.bin").c_str());
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file(v + "filler.bin", &got), FR_OK);
    ASSERT_EQ(got.size(), total);
    ASSERT_EQ(fat_unlink((v + "filler.bin").c_str()), FR_OK);
}

// Formats an image, then checks it with the external fsck after mkfs, after the operation run, and
// after the volume was filled. A remount then shows that data and label persisted.
TEST_P(FatFormatTest, MkfsOperationsAndFsck) {
    const FormatCase& c = GetParam();
    bool exfat = c.type == FAT_FS_EXFAT;
    if(!have_tool(exfat ? "fsck.exfat" : "fsck.vfat"))
        GTEST_SKIP() << "fsck tool missing (install dosfstools/exfatprogs)";
    TestImage img(std::string(c.name) + ".img", c.bytes);
    uint8_t work[512];
    FatMkfsParam p{};
    p.fmt = c.fmt;
    ASSERT_EQ(fat_mkfs("0:", &p, work, sizeof(work)), FR_OK);
    ASSERT_EQ(img.mount(0), FR_OK);
    EXPECT_EQ(fat_volume_type(&img.vols[0]), c.type);
    EXPECT_EQ(fsck_image(img.path, exfat), "");
    uint32_t nfree0;
    FatVolume* fs;
    ASSERT_EQ(fat_getfree("0:/", &nfree0, &fs), FR_OK);
    EXPECT_GT(nfree0, 0u);
    // The first two FAT entries do not describe data clusters, so free clusters can be at most
    // n_fatent - 2.
    EXPECT_LE(nfree0, fs->n_fatent - 2);
    ASSERT_EQ(fat_setlabel("0:Korvane SD"), FR_OK);
    char label[34];
    ASSERT_EQ(fat_getlabel("0:", label, nullptr), FR_OK);
    // On FAT the label is stored in upper case, while exFAT keeps its case.
    EXPECT_STREQ(label, exfat ? "Korvane SD" : "KORVANE SD");
    exercise("0:/");
    // An ASSERT failing inside a helper returns only from that helper, so the test checks for
    // fatal failures itself and stops.
    if(HasFatalFailure()) return;
    EXPECT_EQ(fsck_image(img.path, exfat), "");
    fill_volume("0:/");
    if(HasFatalFailure()) return;
    EXPECT_EQ(fsck_image(img.path, exfat), "");
    // Remount: everything is still there.
    img.unmount_all();
    ASSERT_EQ(img.mount(0), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file("0:/moved.data", &got), FR_OK);
    EXPECT_EQ(got, pattern(4096, 4));
    ASSERT_EQ(fat_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, exfat ? "Korvane SD" : "KORVANE SD");
    if(!exfat && have_tool("mdir")) {
        CmdResult r = run_cmd("MTOOLS_SKIP_CHECK=1 mdir -i " + img.path + " ::/dir1");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_NE(r.out.find("Sub Directory Two"), std::string::npos) << r.out;
        r = run_cmd("MTOOLS_SKIP_CHECK=1 mtype -i " + img.path + " ::/SHORT.TXT | wc -c");
        // 100 original bytes plus 5000 appended ones make 5100.
        EXPECT_EQ(atoi(r.out.c_str()), 5100) << r.out;
    }
    if(exfat && have_tool("exfatlabel")) {
        CmdResult r = run_cmd(tool("exfatlabel") + " " + img.path);
        EXPECT_NE(r.out.find("Korvane SD"), std::string::npos) << r.out;
    }
}

// Names each instantiation after its case, such as fat12 or exfat.
INSTANTIATE_TEST_SUITE_P(Formats, FatFormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

TEST(FatPartitions, FdiskTwoVolumesExfatAndFat) {
    if(!have_tool("fsck.exfat") || !have_tool("fsck.vfat")) GTEST_SKIP() << "fsck tools missing";
    TestImage img("card.img", 48u << 20);
    uint8_t work[512];
    // Sizes are counted in 512-byte sectors: the 48 MiB image holds 48 << 11 = 98304 sectors, of
    // which 32768 (16 MiB) go to the first partition and the rest to the second.
    const uint64_t sizes[2] = {32768, (48u << 11) - 32768};
    ASSERT_EQ(fat_fdisk(0, sizes, work), FR_OK);
    FatMkfsParam ex{};
    ex.fmt = FAT_FM_EXFAT;
    ASSERT_EQ(fat_mkfs("0:/", &ex, work, 512), FR_OK);
    ASSERT_EQ(fat_mkfs("1:/", nullptr, work, 512), FR_OK); // any FAT type: FAT16 at this size
    ASSERT_EQ(img.mount(0), FR_OK);
    ASSERT_EQ(img.mount(1), FR_OK);
    EXPECT_EQ(fat_volume_type(&img.vols[0]), FAT_FS_EXFAT);
    EXPECT_EQ(fat_volume_type(&img.vols[1]), FAT_FS_FAT16);
    ASSERT_EQ(write_file("0:/backup.bin", pattern(100000, 1)), FR_OK);
    ASSERT_EQ(write_file("1:/external file.bin", pattern(200000, 2)), FR_OK);
    // A path without a drive prefix goes to volume 0, as the two stats below confirm.
    ASSERT_EQ(write_file("/on volume zero.txt", pattern(10, 3)), FR_OK);
    ASSERT_EQ(fat_mkdir("1:/Music"), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file("0:/backup.bin", &got), FR_OK);
    EXPECT_EQ(got, pattern(100000, 1));
    ASSERT_EQ(read_file("1:/external file.bin", &got), FR_OK);
    EXPECT_EQ(got, pattern(200000, 2));
    FatFileInfo fi;
    // The root of a volume has no entry to report.
    EXPECT_EQ(fat_stat("1:/", &fi), FR_INVALID_NAME);
    EXPECT_EQ(fat_stat("0:/on volume zero.txt", &fi), FR_OK);
    EXPECT_EQ(fat_stat("1:/on volume zero.txt", &fi), FR_NO_FILE);
    EXPECT_EQ(fat_stat("2:/x", &fi), FR_INVALID_DRIVE);
    EXPECT_EQ(fat_stat("1://Music", &fi), FR_OK); // "/ext/Music" with "/ext" turned into "1:/"
    EXPECT_TRUE(fi.fattrib & FAT_AM_DIR);
    // Trailing slashes after a folder name are accepted.
    EXPECT_EQ(fat_stat("1:/Music//", &fi), FR_OK);
    uint32_t nfree;
    FatVolume* fs;
    ASSERT_EQ(fat_getfree("1:", &nfree, &fs), FR_OK);
    // fat_getfree hands back the volume object that serves drive 1.
    EXPECT_EQ(fs, &img.vols[1]);
    img.unmount_all();
    // Each partition is copied out of the image and checked on its own.
    EXPECT_EQ(fsck_image(extract_partition(img.path, 0), true), "");
    EXPECT_EQ(fsck_image(extract_partition(img.path, 1), false), "");
}

// Partition 2 is asked for the disk's full remainder, but partition 1 does not start at sector 0.
// fat_fdisk must shorten partition 2 so that it ends exactly at the disk's last sector.
TEST(FatPartitions, FdiskClipsTheLastPartition) {
    TestImage img("clip.img", 7744512ull * 512);
    uint8_t work[512];
    const uint64_t sizes[2] = {524288, 7744512 - 524288};
    ASSERT_EQ(fat_fdisk(0, sizes, work), FR_OK);
    FILE* f = fopen(img.path.c_str(), "rb");
    ASSERT_TRUE(f);
    uint8_t mbr[512];
    ASSERT_EQ(fread(mbr, 1, 512, f), 512u);
    fclose(f);
    // Reads a little-endian 32-bit value from the MBR.
    auto ld = [&](int o) {
        return (uint32_t)(mbr[o] | mbr[o + 1] << 8 | mbr[o + 2] << 16 | (uint32_t)mbr[o + 3] << 24);
    };
    // Offsets 446 and 462 are the first two MBR partition entries; +8 is the start sector and +12
    // the sector count.
    EXPECT_EQ(ld(446 + 12), 524288u);
    // Partition 2 starts right where partition 1 ends.
    EXPECT_EQ(ld(462 + 8), ld(446 + 8) + 524288u);
    EXPECT_EQ(ld(462 + 8) + ld(462 + 12), 7744512u);
}

TEST(FatVolumes, NotEnabledAndNoFilesystem) {
    FatFileInfo fi;
    // A null volume unmounts drive 0, so the next call finds no volume registered.
    fat_mount(nullptr, "0:", 0);
    EXPECT_EQ(fat_stat("0:/x", &fi), FR_NOT_ENABLED);
    MemDisk md;
    // A 1 MiB disk of zeros holds no file system, so the forced mount fails and stat reports the
    // same.
    md.data.assign(1 << 20, 0);
    FatDiskDriver d = mem_driver(&md);
    fat_disk_register(0, &d);
    FatVolume v;
    EXPECT_EQ(fat_mount(&v, "0:", 1), FR_NO_FILESYSTEM);
    EXPECT_EQ(fat_stat("0:/x", &fi), FR_NO_FILESYSTEM);
    // Unmounts and unregisters the driver so later tests start from a clean drive 0.
    fat_mount(nullptr, "0:", 0);
    fat_disk_register(0, nullptr);
}

TEST(FatDrivers, LinkGivesPrefixes) {
    MemDisk md;
    FatDiskDriver d = mem_driver(&md);
    char p0[4], p1[4], p2[4];
    ASSERT_EQ(fat_link_driver(&d, 0, p0), 0);
    ASSERT_EQ(fat_link_driver(&d, 1, p1), 0);
    EXPECT_STREQ(p0, "0:/");
    EXPECT_STREQ(p1, "1:/");
    // Linking a third drive is refused here.
    EXPECT_NE(fat_link_driver(&d, 2, p2), 0);
    EXPECT_EQ(fat_unlink_driver(p1), 0);
    EXPECT_EQ(fat_unlink_driver(p0), 0);
}

} // namespace

namespace {
// mkfs across sizes: the type follows the size, the volume mounts as that type and fsck is clean.
TEST(FatMkfs, SizesTable) {
    if(!have_tool("fsck.vfat") || !have_tool("fsck.exfat")) GTEST_SKIP() << "fsck tools missing";
    // Each row gives the image size in KiB, the requested format and the expected type. The 34000
    // KiB row forces FAT32 at a size where FAT_FM_ANY would not choose it.
    struct Row {
        uint32_t kib;
        uint8_t fmt;
        int type;
    };
    const Row rows[] = {
        {360, FAT_FM_ANY, FAT_FS_FAT12},    {1440, FAT_FM_ANY, FAT_FS_FAT12},     {4096, FAT_FM_ANY, FAT_FS_FAT12},
        {5000, FAT_FM_ANY, FAT_FS_FAT16},   {16384, FAT_FM_ANY, FAT_FS_FAT16},    {100000, FAT_FM_ANY, FAT_FS_FAT16},
        {140000, FAT_FM_ANY, FAT_FS_FAT32}, {300000, FAT_FM_ANY, FAT_FS_FAT32},   {34000, FAT_FM_FAT32, FAT_FS_FAT32},
        {2048, FAT_FM_EXFAT, FAT_FS_EXFAT}, {100000, FAT_FM_EXFAT, FAT_FS_EXFAT}, {300000, FAT_FM_EXFAT, FAT_FS_EXFAT},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.kib) + " KiB fmt " + std::to_string(row.fmt));
        TestImage img("sz.img", (uint64_t)row.kib * 1024);
        uint8_t work[512];
        FatMkfsParam p{};
        p.fmt = row.fmt;
        // An empty path selects the default drive 0.
        ASSERT_EQ(fat_mkfs("", &p, work, 512), FR_OK);
        ASSERT_EQ(img.mount(0), FR_OK);
        EXPECT_EQ(fat_volume_type(&img.vols[0]), row.type);
        ASSERT_EQ(write_file("/some file.txt", pattern(10000, 1)), FR_OK);
        img.unmount_all();
        EXPECT_EQ(fsck_image(img.path, row.type == FAT_FS_EXFAT), "");
    }
}
} // namespace

namespace {
// 64-bit file sizes on exFAT. Writes 4.5 GiB to a sparse image, so it runs only on request
// (FAT_LARGE_TESTS=1); the FAT side's 4 GiB - 1 limit is checked without writing.
TEST(FatLarge, ExfatFileOver4GiB) {
    if(!getenv("FAT_LARGE_TESTS")) GTEST_SKIP() << "set FAT_LARGE_TESTS=1 to write a 4.5 GiB file";
    TestImage img("big.img", 5ull << 30);
    uint8_t work[512];
    FatMkfsParam p{};
    p.fmt = FAT_FM_EXFAT;
    ASSERT_EQ(fat_mkfs("", &p, work, 512), FR_OK);
    ASSERT_EQ(img.mount(0), FR_OK);
    FatFile f;
    ASSERT_EQ(fat_open(&f, "/huge.bin", FAT_READ | FAT_WRITE | FAT_CREATE_NEW), FR_OK);
    // 4 GiB + 12345 does not fit in 32 bits, so both size and position need 64-bit handling.
    const uint64_t pos = (4ull << 30) + 12345;
    ASSERT_EQ(fat_lseek(&f, pos), FR_OK);
    ASSERT_EQ(fat_size(&f), pos);
    uint32_t bw;
    ASSERT_EQ(fat_write(&f, "tail", 4, &bw), FR_OK);
    ASSERT_EQ(fat_close(&f), FR_OK);
    img.unmount_all();
    ASSERT_EQ(img.mount(0), FR_OK);
    FatFileInfo fi;
    ASSERT_EQ(fat_stat("/huge.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, pos + 4);
    ASSERT_EQ(fat_open(&f, "/huge.bin", FAT_READ), FR_OK);
    // Reading 8 bytes from pos - 2 yields only 6: two zero bytes from the extended region, then
    // "tail", before the end of the file.
    ASSERT_EQ(fat_lseek(&f, pos - 2), FR_OK);
    char buf[8] = {};
    uint32_t br;
    ASSERT_EQ(fat_read(&f, buf, 8, &br), FR_OK);
    EXPECT_EQ(br, 6u);
    EXPECT_EQ(memcmp(buf, "\0\0tail", 6), 0);
    fat_close(&f);
    img.unmount_all();
    if(have_tool("fsck.exfat")) {
        EXPECT_EQ(fsck_image(img.path, true), "");
    }
}
} // namespace

namespace {
// exFAT valid data length below the data length: the tail reads as zeros, and a write open
// makes it real.
TEST(FatExfat, ValidDataLengthTailReadsAsZeros) {
    TestImage img("vdl.img", 8u << 20);
    uint8_t work[512];
    FatMkfsParam p{};
    p.fmt = FAT_FM_EXFAT;
    ASSERT_EQ(fat_mkfs("", &p, work, 512), FR_OK);
    ASSERT_EQ(img.mount(0), FR_OK);
    auto data = pattern(10000, 7);
    ASSERT_EQ(write_file("/vdl.bin", data), FR_OK);
    img.unmount_all();
    // Patch the stream extension entry: valid data length 3000, then the set checksum.
    std::vector<uint8_t> boot(512);
    ASSERT_EQ(pread(img.disk.fd, boot.data(), 512, 0), 512);
    // exFAT boot sector fields: the cluster heap start sector at 88, the root cluster at 96, and
    // the sectors-per-cluster shift at 109.
    uint32_t heap = boot[88] | boot[89] << 8 | boot[90] << 16 | (uint32_t)boot[91] << 24;
    uint32_t root = boot[96] | boot[97] << 8 | boot[98] << 16 | (uint32_t)boot[99] << 24;
    uint32_t csz = 512u << boot[109];
    // Heap clusters are numbered from 2, so the root lies root - 2 clusters into the heap.
    off_t rootofs = (off_t)heap * 512 + (off_t)(root - 2) * csz;
    std::vector<uint8_t> dir(csz);
    ASSERT_EQ(pread(img.disk.fd, dir.data(), csz, rootofs), (ssize_t)csz);
    bool patched = false;
    for(uint32_t o = 0; o + 96 <= csz; o += 32) {
        // Finds the file's set: a file entry (0x85) followed by its stream extension (0xC0).
        if(dir[o] != 0x85 || dir[o + 32] != 0xC0) continue;
        uint8_t* s = &dir[o + 32];
        // Bytes 8-9 are the low bytes of the valid data length; the higher bytes are already zero
        // because 10000 fits in 16 bits.
        s[8] = 3000 & 0xFF;
        s[9] = 3000 >> 8;
        // Byte 1 counts the secondary entries; the +1 adds the file entry itself to the
        // checksummed set.
        uint32_t n = dir[o + 1] + 1u;
        uint16_t sum = 0;
        // The set checksum rotates right and adds each byte, skipping bytes 2-3, which hold the
        // checksum.
        for(uint32_t i = 0; i < n * 32; i++) {
            if(i == 2 || i == 3) continue;
            sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + dir[o + i]);
        }
        dir[o + 2] = (uint8_t)sum;
        dir[o + 3] = (uint8_t)(sum >> 8);
        patched = true;
        break;
    }
    ASSERT_TRUE(patched);
    ASSERT_EQ(pwrite(img.disk.fd, dir.data(), csz, rootofs), (ssize_t)csz);
    auto want = data;
    // Bytes from offset 3000 onward must read as zero, while the first 3000 bytes are unchanged.
    std::fill(want.begin() + 3000, want.end(), 0);
    ASSERT_EQ(img.mount(0), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(read_file("/vdl.bin", &got), FR_OK);
    EXPECT_EQ(got, want);
    FatFile f;
    // Opening for write and closing without writing must keep the same visible content across a
    // remount.
    ASSERT_EQ(fat_open(&f, "/vdl.bin", FAT_READ | FAT_WRITE), FR_OK);
    ASSERT_EQ(fat_close(&f), FR_OK);
    img.unmount_all();
    ASSERT_EQ(img.mount(0), FR_OK);
    ASSERT_EQ(read_file("/vdl.bin", &got), FR_OK);
    EXPECT_EQ(got, want);
    img.unmount_all();
    if(have_tool("fsck.exfat")) {
        EXPECT_EQ(fsck_image(img.path, true), "");
    }
}
} // namespace

namespace {
// Hundreds of long names with one 8.3 basis: numeric tails, then hashed tails; all unique.
TEST(FatNames, ManySimilarLongNames) {
    TestImage img("names.img", 20u << 20);
    uint8_t work[512];
    ASSERT_EQ(fat_mkfs("", nullptr, work, 512), FR_OK);
    ASSERT_EQ(img.mount(0), FR_OK);
    ASSERT_EQ(fat_mkdir("/many"), FR_OK);
    // 500 long names that share one 8.3 basis force the short-name generator through all its tail
    // schemes.
    for(int i = 0; i < 500; i++)
        ASSERT_EQ(write_file("/many/Holiday picture number " + std::to_string(i) + ".jpeg", pattern(10, i)), FR_OK)
            << i;
    std::set<std::string> alt;
    FatDir d;
    ASSERT_EQ(fat_opendir(&d, "/many"), FR_OK);
    FatFileInfo fi;
    while(fat_readdir(&d, &fi) == FR_OK && fi.fname[0]) alt.insert(fi.altname);
    fat_closedir(&d);
    EXPECT_EQ(alt.size(), 500u);
    std::vector<uint8_t> got;
    // The lookup matches in any letter case.
    ASSERT_EQ(read_file("/many/holiday picture number 321.JPEG", &got), FR_OK);
    EXPECT_EQ(got, pattern(10, 321));
    img.unmount_all();
    if(have_tool("fsck.vfat")) {
        EXPECT_EQ(fsck_image(img.path, false), "");
    }
}
} // namespace

namespace {
// A short name with the lower-case flags (no long name), as other systems write "café.txt":
// the flags lower every letter of the code page, not only A-Z.
TEST(FatNames, LowerCaseFlagsLowerEveryLetter) {
    MemDisk md;
    md.data.assign(2u << 20, 0);
    FatDiskDriver drv = mem_driver(&md);
    fat_disk_register(0, &drv);
    uint8_t work[512];
    ASSERT_EQ(fat_mkfs("0:", nullptr, work, 512), FR_OK);
    FatVolume vol;
    ASSERT_EQ(fat_mount(&vol, "0:", 1), FR_OK);
    ASSERT_EQ(write_file("0:/CAFE.TXT", pattern(10, 1)), FR_OK);
    fat_mount(nullptr, "0:", 0);
    size_t at = 0;
    // at == 0 serves as not found: offset 0 is the boot sector, never a directory entry.
    for(size_t o = 0; o + 32 <= md.data.size() && !at; o += 32)
        if(!memcmp(&md.data[o], "CAFE    TXT", 11)) at = o;
    ASSERT_NE(at, 0u);
    md.data[at + 3] = 0x90;  // 'É' in code page 437
    md.data[at + 12] = 0x18; // lower-case base and extension
    ASSERT_EQ(fat_mount(&vol, "0:", 1), FR_OK);
    auto names = list_dir("0:/");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "caf\x82.txt"); // 'é'
    std::vector<uint8_t> got;
    // The upper-case code page form still opens the file.
    EXPECT_EQ(read_file("0:/CAF\x90.TXT", &got), FR_OK);
    fat_mount(nullptr, "0:", 0);
    fat_disk_register(0, nullptr);
}

// The exFAT label entry is the root's first entry, before the bitmap and up-case entries, as
// mkfs.exfat writes it; dump.exfat reads the root by position.
TEST(FatLabel, ExfatLabelEntryComesFirst) {
    if(!have_tool("dump.exfat")) GTEST_SKIP() << "dump.exfat missing (install exfatprogs)";
    TestImage img("label.img", 8u << 20);
    uint8_t work[512];
    FatMkfsParam p{};
    p.fmt = FAT_FM_EXFAT;
    ASSERT_EQ(fat_mkfs("0:", &p, work, 512), FR_OK);
    ASSERT_EQ(img.mount(0), FR_OK);
    ASSERT_EQ(write_file("0:/file before the label.txt", pattern(10, 1)), FR_OK);
    // Sets a real label and then an empty one; each must read back and stay the root's first
    // entry.
    for(const char* label : {"KIVO SD", ""}) {
        ASSERT_EQ(fat_setlabel((std::string("0:") + label).c_str()), FR_OK);
        char got[34];
        ASSERT_EQ(fat_getlabel("0:", got, nullptr), FR_OK);
        EXPECT_STREQ(got, label);
        CmdResult r = run_cmd(tool("dump.exfat") + " " + img.path);
        ASSERT_EQ(r.rc, 0) << r.out;
        // dump.exfat lists the root in order, so the volume entry must appear before the bitmap
        // entry.
        size_t vol = r.out.find("Volume entry type: \t\t\t0x83"), bitmap = r.out.find("Bitmap entry type: \t\t\t0x81");
        EXPECT_NE(vol, std::string::npos) << r.out;
        EXPECT_LT(vol, bitmap) << r.out;
        EXPECT_NE(r.out.find(std::string("Volume label: \t\t\t\t") + label + "\n"), std::string::npos) << r.out;
        if(have_tool("fsck.exfat")) {
            EXPECT_EQ(fsck_image(img.path, true), "");
        }
    }
}
} // namespace
