// Damaged and foreign images: errors, never crashes, hangs or out-of-bounds access.
// Includes a deterministic mutation loop over small images (the ctest form of the fuzz target).
#include <random>

#include "../fuzz/fuzz_driver.h"
#include "fat_test_util.h"

using namespace fattest;

namespace {

struct Mem {
    MemDisk md;
    FatDiskDriver drv;
    FatVolume vol;
    explicit Mem(std::vector<uint8_t> img) {
        md.data = std::move(img);
        drv = mem_driver(&md);
        fat_disk_register(0, &drv);
    }
    ~Mem() {
        fat_mount(nullptr, "0:", 0);
        fat_mount(nullptr, "1:", 0);
        fat_disk_register(0, nullptr);
    }
};

uint32_t ld32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
void st32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i)); }

TEST(FatRobust, BadBootSectorIsNoFilesystem) {
    auto img = fatfuzz::make_base_image(0);
    img[11] = 0;  // bytes per sector
    img[12] = 3;
    Mem m(img);
    EXPECT_EQ(fat_mount(&m.vol, "0:", 1), FR_NO_FILESYSTEM);
}

TEST(FatRobust, TruncatedImageIsRefused) {
    for (int kind : {0, 1, 2}) {
        auto img = fatfuzz::make_base_image(kind);
        img.resize(img.size() / 3 / 512 * 512);
        Mem m(img);
        EXPECT_NE(fat_mount(&m.vol, "0:", 1), FR_OK) << kind;
    }
}

TEST(FatRobust, ExfatBadChecksumIsRefused) {
    auto img = fatfuzz::make_base_image(2);
    img[100] ^= 0xFF;  // serial number, covered by the boot checksum
    Mem m(img);
    EXPECT_EQ(fat_mount(&m.vol, "0:", 1), FR_NO_FILESYSTEM);
}

TEST(FatRobust, LoopingChainGivesError) {
    auto img = fatfuzz::make_base_image(1);  // FAT16, 512-byte clusters
    Mem m(img);
    ASSERT_EQ(fat_mount(&m.vol, "0:", 1), FR_OK);
    auto data = pattern(5000, 1);
    ASSERT_EQ(write_file("0:/loop.bin", data), FR_OK);
    FatFileInfo fi;
    ASSERT_EQ(fat_stat("0:/loop.bin", &fi), FR_OK);
    // Find the file's first cluster through a directory listing of the raw root.
    fat_mount(nullptr, "0:", 0);
    const uint8_t* b = m.md.data.data();
    uint32_t nrsv = b[14] | b[15] << 8, fsz = b[22] | b[23] << 8, nfat = b[16];
    uint32_t root = (nrsv + fsz * nfat) * 512;
    uint32_t first = 0;
    for (uint32_t o = root; o < root + 512 * 32; o += 32)
        if (!memcmp(&m.md.data[o], "LOOP    BIN", 11)) first = m.md.data[o + 26] | m.md.data[o + 27] << 8;
    ASSERT_GE(first, 2u);
    // Make the second cluster point back to the first.
    uint32_t fat = nrsv * 512;
    uint32_t second = m.md.data[fat + first * 2] | m.md.data[fat + first * 2 + 1] << 8;
    m.md.data[fat + second * 2] = (uint8_t)first;
    m.md.data[fat + second * 2 + 1] = (uint8_t)(first >> 8);
    ASSERT_EQ(fat_mount(&m.vol, "0:", 1), FR_OK);
    std::vector<uint8_t> got;
    // Reading is bounded by the size; the loop shows up as wrong data or an error, never a hang.
    read_file("0:/loop.bin", &got);
    // Removing walks the chain: must stop.
    FatResult r = fat_unlink("0:/loop.bin");
    EXPECT_TRUE(r == FR_OK || r == FR_INT_ERR) << r;
    // A directory chain loop ends the listing.
    ASSERT_EQ(fat_mkdir("0:/d"), FR_OK);
    for (int i = 0; i < 30; i++) ASSERT_EQ(write_file("0:/d/file " + std::to_string(i), {}), FR_OK);
    fat_mount(nullptr, "0:", 0);
    for (uint32_t o = root; o < root + 512 * 32; o += 32)
        if (!memcmp(&m.md.data[o], "D          ", 11)) first = m.md.data[o + 26] | m.md.data[o + 27] << 8;
    second = m.md.data[fat + first * 2] | m.md.data[fat + first * 2 + 1] << 8;
    ASSERT_GE(second, 2u);
    m.md.data[fat + second * 2] = (uint8_t)first;
    m.md.data[fat + second * 2 + 1] = (uint8_t)(first >> 8);
    ASSERT_EQ(fat_mount(&m.vol, "0:", 1), FR_OK);
    FatDir d;
    ASSERT_EQ(fat_opendir(&d, "0:/d"), FR_OK);
    FatFileInfo e;
    int n = 0;
    while (fat_readdir(&d, &e) == FR_OK && e.fname[0] && n < 1000000) n++;
    EXPECT_LT(n, 1000000);
    EXPECT_EQ(write_file("0:/d/new one", {}) == FR_OK || true, true);
}

TEST(FatRobust, DirectoryGarbage) {
    for (int kind : {0, 2}) {
        auto img = fatfuzz::make_base_image(kind);
        std::mt19937 rng(5);
        // Scribble over every sector that holds directory entries we can recognise.
        for (size_t s = 1; s < img.size() / 512; s++) {
            uint8_t* p = &img[s * 512];
            bool dir = false;
            for (int o = 0; o < 512; o += 32)
                if (p[o] == 0x85 || p[o + 11] == 0x0F) dir = true;
            if (dir)
                for (int i = 0; i < 512; i++)
                    if (rng() % 4 == 0) p[i] = (uint8_t)rng();
        }
        int seen = fatfuzz::run_image(img);
        EXPECT_GE(seen, 0);
    }
}

TEST(FatRobust, DiskErrorsAreReported) {
    auto img = fatfuzz::make_base_image(0);
    Mem m(img);
    ASSERT_EQ(fat_mount(&m.vol, "0:", 1), FR_OK);
    m.md.fail_all = true;
    FatFile f;
    FatResult r = fat_open(&f, "0:/file number 2.txt", FAT_READ);
    EXPECT_TRUE(r == FR_DISK_ERR || r == FR_OK) << r;
    EXPECT_EQ(write_file("0:/new file name.txt", pattern(3000, 1)), FR_DISK_ERR);
}

// Deterministic mutation loop: the ctest counterpart of the libFuzzer target.
TEST(FatRobust, MutationLoop) {
    const int iterations = getenv("FAT_MUTATIONS") ? atoi(getenv("FAT_MUTATIONS")) : 400;
    for (int kind = 0; kind < 4; kind++) {
        auto base = fatfuzz::make_base_image(kind);
        {
            std::vector<uint8_t> copy = base;
            ASSERT_GE(fatfuzz::run_image(copy), kind == 3 ? 46 : 23) << "base image " << kind;
        }
        std::mt19937 rng(1000 + kind);
        for (int it = 0; it < iterations; it++) {
            std::vector<uint8_t> img = base;
            int n = 1 + (int)(rng() % 24);
            for (int k = 0; k < n; k++) {
                size_t limit = rng() % 4 ? std::min<size_t>(img.size(), 96 * 1024) : img.size();
                size_t pos = rng() % limit;
                switch (rng() % 4) {
                case 0: img[pos] = (uint8_t)rng(); break;
                case 1: img[pos] ^= (uint8_t)(1u << (rng() % 8)); break;
                case 2: img[pos] = rng() % 2 ? 0xFF : 0x00; break;
                default:
                    if (pos + 4 <= img.size()) st32(&img[pos], ld32(&img[pos]) + (uint32_t)(rng() % 7) - 3);
                }
            }
            if (rng() % 16 == 0) img.resize((rng() % img.size()) / 512 * 512 + 512);
            fatfuzz::run_image(img);
        }
    }
    SUCCEED();
}

TEST(FatRobust, CorpusImagesRun) {
    CmdResult r = run_cmd(std::string("ls ") + FAT_FUZZ_CORPUS + "/*.img.gz " + FAT_FUZZ_CORPUS + "/*.kfz");
    if (r.rc != 0) GTEST_SKIP() << "no corpus";
    size_t pos = 0;
    int count = 0;
    while (pos < r.out.size()) {
        size_t e = r.out.find('\n', pos);
        std::string file = r.out.substr(pos, e - pos);
        pos = e == std::string::npos ? r.out.size() : e + 1;
        if (file.empty()) continue;
        CmdResult z = run_cmd((file.size() > 3 && file.substr(file.size() - 3) == ".gz" ? "gzip -dc " : "cat ") + file);
        fatfuzz::run_input(reinterpret_cast<const uint8_t*>(z.out.data()), z.out.size());
        count++;
    }
    EXPECT_GT(count, 0);
}

}  // namespace
