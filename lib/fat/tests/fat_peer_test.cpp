// Images made by the real tools (mkfs.vfat + mcopy, mkfs.exfat) read back and written by us,
// then checked by fsck and listed by mtools.
#include <algorithm>
#include <fstream>

#include "fat_test_util.h"

using namespace fattest;

namespace {

// Checks that volumes made by the host tools (mkfs.vfat, filled through mcopy and mmd, or
// mkfs.exfat) can be read and written by this library and then still pass the tools' own checks.
// Each PeerCase drives one run: format the image, add peer files on FAT, mount it and check its
// type, label and content, then make, delete and truncate files. The image then goes through fsck,
// is read back, and on FAT is listed and compared through mdir and mtype. mkfs_args is only read
// on the FAT path, so exFAT leaves it null.
struct PeerCase {
    const char* name;
    uint32_t mib;
    const char* mkfs_args; // for mkfs.vfat; nullptr for exFAT
    int type;
};

const PeerCase kPeers[] = {
    {"vfat12", 4, "-F 12", FAT_FS_FAT12},
    {"vfat16", 20, "-F 16", FAT_FS_FAT16},
    {"vfat32", 40, "-F 32", FAT_FS_FAT32},
    {"exfat", 16, nullptr, FAT_FS_EXFAT},
};

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

class FatPeerTest : public ::testing::TestWithParam<PeerCase> {};

void write_host_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

TEST_P(FatPeerTest, ReadPeerImageThenWriteAndCheck) {
    const PeerCase& c = GetParam();
    bool exfat = c.type == FAT_FS_EXFAT;
    const char* mk = exfat ? "mkfs.exfat" : "mkfs.vfat";
    const char* ck = exfat ? "fsck.exfat" : "fsck.vfat";
    if(!have_tool(mk) || !have_tool(ck)) GTEST_SKIP() << mk << "/" << ck << " missing (install dosfstools, exfatprogs)";
    if(!exfat && !have_tool("mcopy")) GTEST_SKIP() << "mcopy missing (install mtools)";
    TestImage img(std::string(c.name) + ".img", (uint64_t)c.mib << 20);
    // The host tools write the image file directly, so the disk is closed here and reopened before
    // mounting; the mount then reads what they wrote.
    image_close(&img.disk);
    CmdResult r = exfat ? run_cmd(tool(mk) + " -L PEERVOL " + img.path)
                        : run_cmd(tool(mk) + " " + c.mkfs_args + " -n PEERVOL " + img.path);
    ASSERT_EQ(r.rc, 0) << r.out;
    // Files placed by the peer (mtools can only write FAT).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"README.TXT", pattern(1234, 1)},
        {"A long file name written by mtools.bin", pattern(70000, 2)},
        {"mixedCase.Txt", pattern(5, 3)},
        {"empty.dat", {}},
    };
    if(!exfat) {
        // MTOOLS_SKIP_CHECK=1 lets mtools accept the image without its own checks, and
        // MTOOLS_NO_VFAT=0 keeps long names on, so the long and mixed-case names are stored as
        // given.
        const std::string env = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 ";
        for(auto& f : files) {
            // One host file serves every copy; it is rewritten with each file's bytes before that
            // file's mcopy.
            std::string host = img.dir + "/host.bin";
            write_host_file(host, f.second);
            r = run_cmd(env + "mcopy -i " + img.path + " " + host + " \"::/" + f.first + "\"");
            ASSERT_EQ(r.rc, 0) << r.out;
        }
        r = run_cmd(env + "mmd -i " + img.path + " \"::/Sub Dir\" \"::/Sub Dir/Deeper Level\"");
        ASSERT_EQ(r.rc, 0) << r.out;
        write_host_file(img.dir + "/host.bin", pattern(3000, 9));
        r = run_cmd(env + "mcopy -i " + img.path + " " + img.dir +
                    "/host.bin \"::/Sub Dir/Deeper Level/nested file.txt\"");
        ASSERT_EQ(r.rc, 0) << r.out;
    }
    img.reopen();
    ASSERT_EQ(img.mount(0), FR_OK);
    EXPECT_EQ(fat_volume_type(&img.vols[0]), c.type);
    char label[34];
    ASSERT_EQ(fat_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "PEERVOL");
    std::vector<uint8_t> got;
    if(!exfat) {
        for(auto& f : files) {
            ASSERT_EQ(read_file("0:/" + f.first, &got), FR_OK) << f.first;
            EXPECT_EQ(got, f.second) << f.first;
        }
        // The path's case differs from what mmd and mcopy wrote, so this read checks
        // case-insensitive lookup through both long-named folders.
        ASSERT_EQ(read_file("0:/sub dir/DEEPER LEVEL/Nested File.txt", &got), FR_OK);
        EXPECT_EQ(got, pattern(3000, 9));
        auto names = list_dir("0:/");
        EXPECT_TRUE(std::find(names.begin(), names.end(), "A long file name written by mtools.bin") != names.end());
        EXPECT_TRUE(std::find(names.begin(), names.end(), "mixedCase.Txt") != names.end());
        EXPECT_TRUE(std::find(names.begin(), names.end(), "Sub Dir") != names.end());
    }
    // Our writes on the peer's volume.
    ASSERT_EQ(fat_mkdir("0:/written by kivo"), FR_OK);
    ASSERT_EQ(write_file("0:/written by kivo/our long named file.bin", pattern(150000, 11)), FR_OK);
    ASSERT_EQ(write_file("0:/OURS.TXT", pattern(600, 12)), FR_OK);
    if(!exfat) {
        ASSERT_EQ(fat_unlink("0:/README.TXT"), FR_OK);
        FatFile f;
        // Seeking to 1000 and truncating cuts the peer's 70000-byte file to its first 1000 bytes,
        // shrinking a chain that mcopy allocated.
        ASSERT_EQ(fat_open(&f, "0:/A long file name written by mtools.bin", FAT_READ | FAT_WRITE), FR_OK);
        ASSERT_EQ(fat_lseek(&f, 1000), FR_OK);
        ASSERT_EQ(fat_truncate(&f), FR_OK);
        ASSERT_EQ(fat_close(&f), FR_OK);
    }
    img.unmount_all();
    // An empty verdict means fsck found nothing to report after our writes, deletion and
    // truncation.
    EXPECT_EQ(fsck_image(img.path, exfat), "");
    ASSERT_EQ(img.mount(0), FR_OK);
    ASSERT_EQ(read_file("0:/written by kivo/our long named file.bin", &got), FR_OK);
    EXPECT_EQ(got, pattern(150000, 11));
    img.unmount_all();
    if(!exfat && have_tool("mdir")) {
        r = run_cmd("MTOOLS_SKIP_CHECK=1 mdir -i " + img.path + " \"::/written by kivo\"");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_NE(r.out.find("our long named file.bin"), std::string::npos) << r.out;
        write_host_file(img.dir + "/expected.bin", pattern(150000, 11));
        r = run_cmd("MTOOLS_SKIP_CHECK=1 mtype -i " + img.path +
                    " \"::/written by kivo/our long named file.bin\" | cmp - " + img.dir + "/expected.bin");
        EXPECT_EQ(r.rc, 0) << r.out;
        r = run_cmd("MTOOLS_SKIP_CHECK=1 mdir -i " + img.path + " ::/");
        // README must be gone after the unlink, and the short-name listing must show OURS.TXT in
        // 8.3 columns with its 600-byte size.
        EXPECT_EQ(r.out.find("README"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("OURS     TXT       600"), std::string::npos) << r.out;
    }
    // mtools cannot read exFAT, so on exFAT this run only checks that dump.exfat can parse the
    // volume.
    if(exfat && have_tool("dump.exfat")) {
        r = run_cmd(tool("dump.exfat") + " " + img.path);
        EXPECT_EQ(r.rc, 0) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, FatPeerTest, ::testing::ValuesIn(kPeers),
                         [](const ::testing::TestParamInfo<PeerCase>& i) { return std::string(i.param.name); });

} // namespace
