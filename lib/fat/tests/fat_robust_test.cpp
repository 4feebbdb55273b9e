// Damaged and foreign images: errors, never crashes, hangs or out-of-bounds access.
// Includes a deterministic mutation loop over small images (the ctest form of the fuzz target).
#include <random>

#include "../fuzz/fuzz_driver.h"
#include "fat_test_util.h"

using namespace fattest;

namespace {

// Binds an in-memory image to drive 0 for one test. md must come before drv because drv points at
// it. The destructor unmounts both "0:" and "1:" before unregistering, so no volume outlives the
// disk.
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

// Little-endian 32-bit load. The top byte is cast to uint32_t first, so shifting it left by 24
// cannot overflow a signed int.
uint32_t ld32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}
// Little-endian 32-bit store, lowest byte first.
void st32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

TEST(FatRobust, BadBootSectorIsNoFilesystem) {
    auto img = fatfuzz::make_base_image(0);
    // Bytes per sector become 0x0300, which is 768, and the mount must report that as no
    // filesystem.
    img[11] = 0; // bytes per sector
    img[12] = 3;
    Mem m(img);
    EXPECT_EQ(fat_mount(&m.vol, "0:", 1), FR_NO_FILESYSTEM);
}

TEST(FatRobust, TruncatedImageIsRefused) {
    for(int kind : {0, 1, 2}) {
        auto img = fatfuzz::make_base_image(kind);
        // Keeps a third of each image, rounded down to whole 512-byte sectors, so the volume
        // claims more sectors than exist.
        img.resize(img.size() / 3 / 512 * 512);
        Mem m(img);
        EXPECT_NE(fat_mount(&m.vol, "0:", 1), FR_OK) << kind;
    }
}

TEST(FatRobust, ExfatBadChecksumIsRefused) {
    auto img = fatfuzz::make_base_image(2);
    // Flipping one byte the checksum covers makes the stored checksum wrong.
    img[100] ^= 0xFF; // serial number, covered by the boot checksum
    Mem m(img);
    EXPECT_EQ(fat_mount(&m.vol, "0:", 1), FR_NO_FILESYSTEM);
}

// ---- Damaged cards built in the test: files and folders made by the library, then patched.
struct Made {
    // Records, for one freshly made image, the clusters and contents that the damage functions
    // patch and the checks compare against.
    bool exfat;
    std::vector<uint32_t> loop;   // clusters of /loop.bin (a fragmented chain on both types)
    uint32_t a = 0, b = 0;        // first clusters of the folders /a and /a/b
    uint32_t big = 0;             // exFAT: first cluster of /big.bin (contiguous, no FAT chain)
    std::vector<uint8_t> content; // of /loop.bin
};

uint32_t ld16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}
uint64_t fat_offset(const std::vector<uint8_t>& img, bool exfat, uint32_t c, uint32_t copy) {
    const uint8_t* b = img.data();
    // For FAT, the first FAT's sector comes from the boot sector, and each further copy adds the
    // per-FAT size. exFAT here uses one FAT and ignores copy. Each entry is 4 bytes, so cluster 5
    // sits 20 bytes past the start of the FAT.
    uint64_t first = exfat ? ld32(b + 80) : ld16(b + 14) + (uint64_t)copy * ld32(b + 36);
    return first * 512 + (uint64_t)c * 4;
}
void set_link(std::vector<uint8_t>& img, bool exfat, uint32_t from, uint32_t to) {
    // On FAT, the link is written into every FAT copy, with the copy count read from the boot
    // sector, so the copies agree. exFAT gets a single write.
    for(uint32_t copy = 0; copy < (exfat ? 1u : img[16]); copy++) st32(&img[fat_offset(img, exfat, from, copy)], to);
}
// The 32-byte directory entry of an object: FAT's short entry by its 8.3 name, exFAT's stream
// extension by the object's first cluster.
size_t find_entry(const std::vector<uint8_t>& img, const char* sfn, uint32_t sclust) {
    // Scans the whole image in 32-byte steps and returns the first match. A FAT match skips
    // entries whose byte 11 is 0x0F, and an exFAT stream entry must directly follow a 0x85 entry.
    // When nothing matches, the function records a test failure and returns 0.
    for(size_t o = 0; o + 32 <= img.size(); o += 32) {
        if(sfn && !memcmp(&img[o], sfn, 11) && img[o + 11] != 0x0F) return o;
        if(!sfn && img[o] == 0xC0 && ld32(&img[o + 20]) == sclust && o >= 32 && img[o - 32] == 0x85) return o;
    }
    ADD_FAILURE() << "entry not found";
    return 0;
}
// Rewrites an exFAT stream's sizes or first cluster and fixes its set's checksum.
void patch_stream(std::vector<uint8_t>& img, size_t stream, uint64_t size, uint32_t sclust) {
    // Both 8-byte size fields of the stream get the same value.
    for(int i = 0; i < 8; i++) img[stream + 8 + i] = img[stream + 24 + i] = (uint8_t)(size >> (8 * i));
    st32(&img[stream + 20], sclust);
    size_t file = stream - 32;
    // The set spans the file entry plus the number of following entries held in its byte 1.
    uint32_t n = img[file + 1] + 1u;
    uint16_t sum = 0;
    // Rotate-right-and-add over every byte of the set, leaving out the checksum's own bytes 2 and
    // 3.
    for(uint32_t i = 0; i < n * 32; i++)
        if(i != 2 && i != 3) sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + img[file + i]);
    img[file + 2] = (uint8_t)sum;
    img[file + 3] = (uint8_t)(sum >> 8);
}

std::vector<uint8_t> make_damage_base(bool exfat, Made* made) {
    MemDisk md;
    // 40 MiB for FAT32 and 8 MiB for exFAT, zero-filled.
    md.data.assign(exfat ? 8u << 20 : 40u << 20, 0);
    FatDiskDriver drv = mem_driver(&md);
    fat_disk_register(0, &drv);
    uint8_t work[512];
    FatMkfsParam p{};
    p.fmt = exfat ? FAT_FM_EXFAT : FAT_FM_FAT32;
    p.au_size = exfat ? 4096 : 512;
    EXPECT_EQ(fat_mkfs("0:", &p, work, sizeof(work)), FR_OK);
    FatVolume vol;
    EXPECT_EQ(fat_mount(&vol, "0:", 1), FR_OK);
    const uint32_t cb = exfat ? 4096 : 512;
    // One cluster of loop.bin, a cluster used by another file, then three more: a FAT chain.
    EXPECT_EQ(write_file("0:/loop.bin", pattern(cb, 1)), FR_OK);
    EXPECT_EQ(write_file("0:/block.bin", pattern(cb, 2)), FR_OK);
    auto more = pattern(3 * cb, 3);
    EXPECT_EQ(write_file("0:/loop.bin", more, FAT_WRITE | FAT_OPEN_APPEND), FR_OK);
    // The expected contents are the first cluster followed by the three appended ones.
    made->content = pattern(cb, 1);
    made->content.insert(made->content.end(), more.begin(), more.end());
    EXPECT_EQ(write_file("0:/big.bin", pattern(cb, 4)), FR_OK);
    EXPECT_EQ(fat_mkdir("0:/a"), FR_OK);
    EXPECT_EQ(fat_mkdir("0:/a/b"), FR_OK);
    EXPECT_EQ(write_file("0:/a/b/inner.txt", pattern(100, 5)), FR_OK);
    FatFile f;
    EXPECT_EQ(fat_open(&f, "0:/big.bin", FAT_READ), FR_OK);
    // First clusters are read from open handles rather than from the directory bytes.
    made->big = f.obj.sclust;
    fat_close(&f);
    EXPECT_EQ(fat_open(&f, "0:/loop.bin", FAT_READ), FR_OK);
    uint32_t c = f.obj.sclust;
    fat_close(&f);
    FatDir d;
    EXPECT_EQ(fat_opendir(&d, "0:/a"), FR_OK);
    made->a = d.obj.sclust;
    EXPECT_EQ(fat_opendir(&d, "0:/a/b"), FR_OK);
    made->b = d.obj.sclust;
    // Drive 0 is unmounted and unregistered before md, a local, goes out of scope.
    fat_mount(nullptr, "0:", 0);
    fat_disk_register(0, nullptr);
    made->exfat = exfat;
    // Follows four links from FAT copy 0, masking off the top four bits. The value read after the
    // fourth cluster is the end mark and is discarded.
    for(int i = 0; i < 4; i++) {
        made->loop.push_back(c);
        c = ld32(&md.data[fat_offset(md.data, exfat, c, 0)]) & 0x0FFFFFFF;
    }
    return md.data;
}

// Reads every folder and every whole file; the first error, or FR_OK.
FatResult walk_all(const std::string& path, int depth, int* entries) {
    // A depth over 64 or more than 10000 folder openings counts as a runaway and returns
    // FR_TIMEOUT. A cyclic folder tree therefore ends as an error instead of hanging.
    if(depth > 64 || ++*entries > 10000) return FR_TIMEOUT; // ran away
    FatDir d;
    FatResult r = fat_opendir(&d, path.c_str());
    if(r != FR_OK) return r;
    FatFileInfo fi;
    // fat_readdir signals the end with an empty name and FR_OK. Any error, or a failing child walk
    // or read, breaks out and becomes the result.
    while((r = fat_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
        std::string child = path + (path.back() == '/' ? "" : "/") + fi.fname;
        std::vector<uint8_t> content;
        r = (fi.fattrib & FAT_AM_DIR) ? walk_all(child, depth + 1, entries) : read_file(child, &content);
        if(r != FR_OK) break;
    }
    fat_closedir(&d);
    return r;
}

struct DamageCase {
    const char* name;
    bool exfat;
    // damage patches a copy of the base image, using the clusters recorded in Made.
    void (*damage)(std::vector<uint8_t>&, const Made&);
    const char* path; // opened (a file) or listed (a folder)
    FatResult result; // of that open, and of reading the whole volume
};

const DamageCase kDamage[] = {
    {"fat32 size 0xFFFFFFF0 on a cyclic chain", false,
     [](std::vector<uint8_t>& img, const Made& m) {
         // The size field at byte 28 gets a huge value, and the last cluster links back to the
         // first, so the chain never ends within the size.
         st32(&img[find_entry(img, "LOOP    BIN", 0) + 28], 0xFFFFFFF0u);
         // loop[3] now points back at loop[0].
         set_link(img, false, m.loop[3], m.loop[0]);
     },
     "0:/loop.bin", FR_INT_ERR},
    {"fat32 cycle within the file's size", false,
     [](std::vector<uint8_t>& img, const Made& m) { set_link(img, false, m.loop[2], m.loop[0]); }, "0:/loop.bin",
     FR_INT_ERR},
    {"fat32 chain shorter than the size", false,
     [](std::vector<uint8_t>& img, const Made& m) { set_link(img, false, m.loop[1], 0x0FFFFFFF); }, "0:/loop.bin",
     FR_INT_ERR},
    {"fat32 chain that ends past the size (an append cut short) reads", false,
     [](std::vector<uint8_t>& img, const Made&) { st32(&img[find_entry(img, "LOOP    BIN", 0) + 28], 1000); },
     "0:/loop.bin", FR_OK},
    {"fat32 folder pointing at its parent", false,
     [](std::vector<uint8_t>& img, const Made& m) {
         // The FAT short entry of b has the 11-byte, space-padded name "B".
         size_t e = find_entry(img, "B          ", 0);
         // The first-cluster field is split: the low 16 bits are at bytes 26-27 and the high bits
         // at 20-21. Setting it to a's cluster makes b point at its parent.
         img[e + 26] = (uint8_t)m.a, img[e + 27] = (uint8_t)(m.a >> 8), img[e + 20] = (uint8_t)(m.a >> 16),
                 img[e + 21] = 0;
     },
     "0:/a/b", FR_INT_ERR},
    {"fat32 folder without a cluster", false,
     [](std::vector<uint8_t>& img, const Made&) {
         size_t e = find_entry(img, "B          ", 0);
         // Gives the folder entry a first cluster of zero.
         img[e + 26] = img[e + 27] = img[e + 20] = img[e + 21] = 0;
     },
     "0:/a/b", FR_INT_ERR},
    {"exfat DataLength 2^62, contiguous file", true,
     [](std::vector<uint8_t>& img, const Made& m) {
         // Size 2^62 with the real first cluster. patch_stream keeps the checksum valid, so only
         // the size is wrong.
         patch_stream(img, find_entry(img, nullptr, m.big), 1ull << 62, m.big);
     },
     "0:/big.bin", FR_INT_ERR},
    {"exfat DataLength 2^62, chained file", true,
     [](std::vector<uint8_t>& img, const Made& m) {
         // The same size on the fragmented file, whose chain runs out long before that.
         patch_stream(img, find_entry(img, nullptr, m.loop[0]), 1ull << 62, m.loop[0]);
     },
     "0:/loop.bin", FR_INT_ERR},
    {"exfat cyclic chain", true,
     [](std::vector<uint8_t>& img, const Made& m) { set_link(img, true, m.loop[3], m.loop[0]); }, "0:/loop.bin",
     FR_INT_ERR},
    {"exfat folder pointing at its parent", true,
     [](std::vector<uint8_t>& img, const Made& m) { patch_stream(img, find_entry(img, nullptr, m.b), 4096, m.a); },
     "0:/a/b", FR_INT_ERR},
};

// Damaged cards fail with an error; they never run away or give wrong data with success.
TEST(FatRobust, DamagedChainsAndFoldersFail) {
    // One base image per type, built once and indexed by c.exfat.
    Made made[2];
    std::vector<uint8_t> base[2] = {make_damage_base(false, &made[0]), make_damage_base(true, &made[1])};
    for(const auto& c : kDamage) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so damages never add up across cases.
        std::vector<uint8_t> img = base[c.exfat];
        c.damage(img, made[c.exfat]);
        Mem m(img);
        ASSERT_EQ(fat_mount(&m.vol, "0:", 1), FR_OK);
        FatFileInfo fi;
        // The damage must leave the entry itself readable; only opening or reading the object
        // shows the damage.
        ASSERT_EQ(fat_stat(c.path, &fi), FR_OK);
        if(fi.fattrib & FAT_AM_DIR) {
            FatDir d;
            EXPECT_EQ(fat_opendir(&d, c.path), c.result);
        } else {
            std::vector<uint8_t> got;
            EXPECT_EQ(read_file(c.path, &got), c.result);
            if(c.result == FR_OK) {
                const auto& want = made[c.exfat].content;
                // On FR_OK, the file must equal the first fi.fsize bytes of the recorded contents,
                // which is 1000 bytes in the shortened-size case.
                EXPECT_EQ(got, std::vector<uint8_t>(want.begin(), want.begin() + (long)fi.fsize));
            }
        }
        int entries = 0;
        // Walking the whole volume must end with the same result as the direct open.
        EXPECT_EQ(walk_all("0:/", 0, &entries), c.result);
    }
}

TEST(FatRobust, DirectoryGarbage) {
    for(int kind : {0, 2}) {
        auto img = fatfuzz::make_base_image(kind);
        std::mt19937 rng(5);
        // Scribble over every sector that holds directory entries we can recognise.
        for(size_t s = 1; s < img.size() / 512; s++) {
            uint8_t* p = &img[s * 512];
            bool dir = false;
            for(int o = 0; o < 512; o += 32)
                if(p[o] == 0x85 || p[o + 11] == 0x0F) dir = true;
            if(dir)
                for(int i = 0; i < 512; i++)
                    if(rng() % 4 == 0) p[i] = (uint8_t)rng();
        }
        // run_image only has to return; the damage may produce any errors.
        int seen = fatfuzz::run_image(img);
        EXPECT_GE(seen, 0);
    }
}

TEST(FatRobust, DiskErrorsAreReported) {
    auto img = fatfuzz::make_base_image(0);
    Mem m(img);
    ASSERT_EQ(fat_mount(&m.vol, "0:", 1), FR_OK);
    // Every read and write from here on fails.
    m.md.fail_all = true;
    FatFile f;
    FatResult r = fat_open(&f, "0:/file number 2.txt", FAT_READ);
    // The open may succeed without reaching the disk, so either result passes. The write must
    // report FR_DISK_ERR.
    EXPECT_TRUE(r == FR_DISK_ERR || r == FR_OK) << r;
    EXPECT_EQ(write_file("0:/new file name.txt", pattern(3000, 1)), FR_DISK_ERR);
}

// Deterministic mutation loop: the ctest counterpart of the libFuzzer target.
TEST(FatRobust, MutationLoop) {
    // FAT_MUTATIONS overrides the default of 400 iterations per base image.
    const int iterations = getenv("FAT_MUTATIONS") ? atoi(getenv("FAT_MUTATIONS")) : 400;
    for(int kind = 0; kind < 4; kind++) {
        auto base = fatfuzz::make_base_image(kind);
        {
            std::vector<uint8_t> copy = base;
            // Each unmutated base image must first reach at least the given count from run_image
            // (46 for kind 3, 23 otherwise), so a broken base cannot pass silently.
            ASSERT_GE(fatfuzz::run_image(copy), kind == 3 ? 46 : 23) << "base image " << kind;
        }
        // Seeds 1000 to 1003 make every run repeat the same mutations.
        std::mt19937 rng(1000 + kind);
        for(int it = 0; it < iterations; it++) {
            std::vector<uint8_t> img = base;
            int n = 1 + (int)(rng() % 24);
            for(int k = 0; k < n; k++) {
                // Three edits in four land in the first 96 KiB, and the rest land anywhere in the
                // image.
                size_t limit = rng() % 4 ? std::min<size_t>(img.size(), 96 * 1024) : img.size();
                size_t pos = rng() % limit;
                switch(rng() % 4) {
                case 0: img[pos] = (uint8_t)rng(); break;
                case 1: img[pos] ^= (uint8_t)(1u << (rng() % 8)); break;
                case 2: img[pos] = rng() % 2 ? 0xFF : 0x00; break;
                default:
                    // Adds between -3 and +3 to a little-endian 32-bit word, where four bytes fit.
                    if(pos + 4 <= img.size()) st32(&img[pos], ld32(&img[pos]) + (uint32_t)(rng() % 7) - 3);
                }
            }
            // One iteration in 16 cuts the image to a whole number of sectors, at least 512 bytes.
            // A remainder of 1000 gives 1 * 512 + 512 = 1024.
            if(rng() % 16 == 0) img.resize((rng() % img.size()) / 512 * 512 + 512);
            fatfuzz::run_image(img);
        }
    }
    SUCCEED();
}

TEST(FatRobust, CorpusImagesRun) {
    // The test is skipped when ls exits non-zero; otherwise each output line is a file path.
    CmdResult r = run_cmd(std::string("ls ") + FAT_FUZZ_CORPUS + "/*.img.gz " + FAT_FUZZ_CORPUS + "/*.kfz");
    if(r.rc != 0) GTEST_SKIP() << "no corpus";
    size_t pos = 0;
    int count = 0;
    while(pos < r.out.size()) {
        size_t e = r.out.find('\n', pos);
        std::string file = r.out.substr(pos, e - pos);
        pos = e == std::string::npos ? r.out.size() : e + 1;
        if(file.empty()) continue;
        // .gz files are decompressed with gzip -dc and others are read with cat. The bytes then go
        // to run_input.
        CmdResult z = run_cmd((file.size() > 3 && file.substr(file.size() - 3) == ".gz" ? "gzip -dc " : "cat ") + file);
        fatfuzz::run_input(reinterpret_cast<const uint8_t*>(z.out.data()), z.out.size());
        count++;
    }
    // At least one corpus file must have run.
    EXPECT_GT(count, 0);
}

} // namespace
