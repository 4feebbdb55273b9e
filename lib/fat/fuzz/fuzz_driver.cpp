/*
 * Turns a fuzzer input into a disk image, either a patched copy of a cached base image or the raw
 * bytes, and serves it from memory as drive 0. Up to two volumes are mounted; each is walked with
 * every file read, then queried for free space and label. Each volume is then put through write,
 * truncate, mkdir, rename and unlink, and walked again. Base images are built by formatting and
 * filling an empty memory disk, once per kind.
 */
#include "fuzz_driver.h"

#include <string.h>

#include <string>

#include "fat/fat.h"
#include "image_disk.h"

namespace fatfuzz {
namespace {
// Walks as deep as the card goes and reads every file to its end: a damaged chain or folder has
// to end in an error here, never in a walk or a read that runs on. The depth and entry bounds
// only stop a runaway that the library failed to stop (a fuzzer time-out then shows it).
int walk(const std::string& path, int depth, int* budget) {
    // The budget is shared through the pointer by every level of one walk, so a mount walks at
    // most 3000 entries in all, however deeply they nest.
    if(depth > 64 || *budget <= 0) return 0;
    FatDir d;
    if(fat_opendir(&d, path.c_str()) != FR_OK) return 0;
    int seen = 0;
    FatFileInfo fi;
    // Static, so up to 64 levels of recursion do not each put 64 KiB on the stack.
    static uint8_t buf[65536];
    // Each entry costs one from the budget before it is read; an empty name ends the folder.
    while(--*budget > 0 && fat_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        seen++;
        // Joins without doubling the slash, because the root path such as 0:/ already ends in one.
        std::string child = path + (path.back() == '/' ? "" : "/") + fi.fname;
        FatFileInfo st;
        // The result is ignored; the call only drives path lookup for each entry.
        fat_stat(child.c_str(), &st);
        if(fi.fattrib & FAT_AM_DIR) {
            seen += walk(child, depth + 1, budget);
        } else {
            FatFile f;
            if(fat_open(&f, child.c_str(), FAT_READ) == FR_OK) {
                uint32_t br;
                // Reads to the end or the first error, then seeks to half the size and reads up to
                // 1000 bytes from there.
                while(fat_read(&f, buf, sizeof(buf), &br) == FR_OK && br) {}
                fat_lseek(&f, fat_size(&f) / 2);
                fat_read(&f, buf, 1000, &br);
                fat_close(&f);
            }
        }
    }
    fat_closedir(&d);
    return seen;
}
} // namespace

// Pads the image to at least one sector and cuts it to whole 512-byte sectors: 1300 bytes become
// 1024 and 100 bytes become 512. The image is swapped in and back out, so the caller gets back
// whatever the writes below left in it.
int run_image(std::vector<uint8_t>& image) {
    if(image.size() < 512) image.resize(512);
    image.resize(image.size() / 512 * 512);
    fattest::MemDisk md;
    md.data.swap(image);
    FatDiskDriver drv = fattest::mem_driver(&md);
    fat_disk_register(0, &drv);
    static FatVolume vol[2];
    int seen = 0;
    // Drive 1: mounts only for images holding a second volume; a failed mount skips that drive.
    for(int v = 0; v < 2; v++) {
        const char* pfx = v ? "1:/" : "0:/";
        if(fat_mount(&vol[v], pfx, 1) != FR_OK) continue;
        int budget = 3000;
        seen += walk(pfx, 0, &budget);
        uint32_t nfree;
        FatVolume* fs;
        fat_getfree(pfx, &nfree, &fs);
        char label[34];
        uint32_t vsn;
        fat_getlabel(pfx, label, &vsn);
        std::string base = pfx;
        FatFile f;
        if(fat_open(&f, (base + "fuzz written file.bin").c_str(), FAT_WRITE | FAT_OPEN_ALWAYS) == FR_OK) {
            static uint8_t data[20000];
            uint32_t bw;
            // Seeks 3000 bytes into a file that may be empty, writes 20000 bytes up to offset
            // 23000, then truncates at 100.
            fat_lseek(&f, 3000);
            fat_write(&f, data, sizeof(data), &bw);
            fat_lseek(&f, 100);
            fat_truncate(&f);
            fat_close(&f);
        }
        // The file is moved into the new folder and then both are removed, file first, since a
        // folder must be empty before it can be unlinked.
        fat_mkdir((base + "fuzz dir").c_str());
        fat_rename((base + "fuzz written file.bin").c_str(), (base + "fuzz dir/moved.bin").c_str());
        fat_unlink((base + "fuzz dir/moved.bin").c_str());
        fat_unlink((base + "fuzz dir").c_str());
        // A shorter second walk over the changed volume.
        int budget2 = 500;
        walk(pfx, 0, &budget2);
        fat_mount(nullptr, pfx, 0);
    }
    // drv and md are locals, so drive 0 is unregistered before they go out of scope.
    fat_disk_register(0, nullptr);
    image.swap(md.data);
    return seen;
}

// Builds a formatted image of the given kind in memory, with a label, two folders, twenty small
// files and an empty one, for patch inputs to start from.
std::vector<uint8_t> make_base_image(int kind) {
    fattest::MemDisk md;
    size_t bytes = kind == 0 ? 256 * 1024 : kind == 1 ? 2300 * 1024 : kind == 2 ? 2 * 1024 * 1024 : 2560 * 1024;
    md.data.assign(bytes, 0);
    FatDiskDriver drv = fattest::mem_driver(&md);
    fat_disk_register(0, &drv);
    uint8_t work[512];
    FatMkfsParam p{};
    p.fmt = kind == 2 ? FAT_FM_EXFAT : FAT_FM_ANY;
    if(kind == 1) p.au_size = 512;
    // Kind 3 splits the disk into two partitions with fat_fdisk and formats each one as its own
    // drive.
    if(kind == 3) {
        const uint64_t sizes[2] = {2048, 2048};
        fat_fdisk(0, sizes, work);
        fat_mkfs("0:", &p, work, 512);
        fat_mkfs("1:", &p, work, 512);
    } else {
        fat_mkfs("0:", &p, work, 512);
    }
    static FatVolume vol;
    // 1:/ mounts only for kind 3; for the other kinds it is skipped.
    for(const char* pfx : {"0:/", "1:/"}) {
        if(fat_mount(&vol, pfx, 1) != FR_OK) continue;
        std::string b = pfx;
        // b.substr(0, 2) is the drive prefix, so the label is set as 0:FUZZ or 1:FUZZ.
        fat_setlabel((b.substr(0, 2) + "FUZZ").c_str());
        fat_mkdir((b + "Directory with a long name").c_str());
        fat_mkdir((b + "Directory with a long name/SUB").c_str());
        // Odd i go into the long-named folder and even i into the root; file i holds i × 70 bytes,
        // so file 19 holds 1330 of the 1500-byte buffer.
        for(int i = 0; i < 20; i++) {
            FatFile f;
            std::string n =
                b + (i % 2 ? "Directory with a long name/" : "") + "file number " + std::to_string(i) + ".txt";
            if(fat_open(&f, n.c_str(), FAT_WRITE | FAT_CREATE_ALWAYS) == FR_OK) {
                uint8_t data[1500];
                for(int k = 0; k < (int)sizeof(data); k++) data[k] = (uint8_t)(k * i);
                uint32_t bw;
                fat_write(&f, data, (uint32_t)(i * 70), &bw);
                fat_close(&f);
            }
        }
        FatFile f;
        if(fat_open(&f, (b + "SHORT.TXT").c_str(), FAT_WRITE | FAT_CREATE_ALWAYS) == FR_OK) fat_close(&f);
        fat_mount(nullptr, pfx, 0);
    }
    fat_disk_register(0, nullptr);
    return md.data;
}

// Inputs above 8 MiB are ignored.
int run_input(const uint8_t* data, size_t size) {
    if(size > (8u << 20)) return 0;
    std::vector<uint8_t> image;
    if(size >= 4 && !memcmp(data, "KFZ", 3)) {
        // Each kind is built on first use and cached; the input patches only a copy.
        static std::vector<uint8_t> bases[4];
        int k = data[3] % 4;
        if(bases[k].empty()) bases[k] = make_base_image(k);
        image = bases[k];
        size_t p = 4;
        // Each record is a 4-byte little-endian offset, a length byte and the payload, and fewer
        // than 5 bytes left end the loop. A payload cut short by the end of input is shortened,
        // the offset wraps by the image size, and bytes past the image end are dropped: offset
        // 0x40001 on a 256 KiB image lands at 1.
        while(p + 5 <= size) {
            uint32_t off = data[p] | data[p + 1] << 8 | data[p + 2] << 16 | (uint32_t)data[p + 3] << 24;
            size_t len = data[p + 4];
            p += 5;
            if(p + len > size) len = size - p;
            off %= (uint32_t)image.size();
            for(size_t i = 0; i < len && off + i < image.size(); i++) image[off + i] = data[p + i];
            p += len;
        }
    } else {
        image.assign(data, data + size);
    }
    // The entry count is discarded, and the function always returns 0.
    run_image(image);
    return 0;
}

} // namespace fatfuzz
