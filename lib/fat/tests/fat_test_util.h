// Shared helpers for the FAT library tests: temp dirs, images bound to drive 0, peer tools.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fat/fat.h"
#include "image_disk.h"

namespace fattest {

// mkdtemp fills in the XXXXXX in place. If it fails, "/tmp" is returned instead.
inline std::string make_temp_dir() {
    char tmpl[] = "/tmp/fat_test_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

struct CmdResult {
    int rc;
    std::string out;
};

// stderr is merged into out. rc stays -1 when popen fails or the command did not exit normally;
// otherwise it is the exit status.
inline CmdResult run_cmd(const std::string& cmd) {
    CmdResult r{-1, ""};
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if(!p) return r;
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// True when the tool is on PATH or is executable in /usr/sbin or /sbin.
inline bool have_tool(const char* name) {
    return run_cmd(std::string("command -v ") + name + " || test -x /usr/sbin/" + name + " || test -x /sbin/" + name)
               .rc == 0;
}

inline std::string tool(const char* name) {
    // A name found on PATH is returned bare; otherwise the /usr/sbin path is assumed.
    if(run_cmd(std::string("command -v ") + name).rc == 0) return name;
    return std::string("/usr/sbin/") + name;
}

// An image file bound to physical drive 0, with volumes registered on demand.
struct TestImage {
    // vols backs drives "0:" and "1:". drv points at disk, so a TestImage must stay where it was
    // constructed.
    std::string dir;
    std::string path;
    ImageDisk disk;
    FatVolume vols[2];
    FatDiskDriver drv;

    explicit TestImage(const std::string& name, uint64_t bytes = 0, bool create = true) {
        dir = make_temp_dir();
        path = dir + "/" + name;
        // With create false, no file is opened here and reopen() opens it later.
        if(create) image_open(&disk, path, bytes, true);
        drv = image_driver(&disk);
        fat_disk_register(0, &drv);
    }
    // Open an existing image that a peer tool made.
    void reopen() {
        // Both volumes are unmounted before the image is closed and then opened again at its
        // current size.
        for(int v = 0; v < 2; v++) {
            char p[3] = {(char)('0' + v), ':', 0};
            fat_mount(nullptr, p, 0);
        }
        image_close(&disk);
        image_open(&disk, path, 0, false);
        drv = image_driver(&disk);
        fat_disk_register(0, &drv);
    }
    FatResult mount(int v = 0) {
        char p[3] = {(char)('0' + v), ':', 0};
        return fat_mount(&vols[v], p, 1);
    }
    void unmount_all() {
        for(int v = 0; v < 2; v++) {
            char p[3] = {(char)('0' + v), ':', 0};
            fat_mount(nullptr, p, 0);
        }
    }
    ~TestImage() {
        unmount_all();
        fat_disk_register(0, nullptr);
        image_close(&disk);
        // The directory is kept for inspection when FAT_TEST_KEEP is set.
        if(!getenv("FAT_TEST_KEEP")) run_cmd("rm -rf " + dir);
    }
};

// Copies a partition of an MBR image to its own file; returns the file's path.
inline std::string extract_partition(const std::string& img, int index) {
    FILE* f = fopen(img.c_str(), "rb");
    if(!f) return "";
    uint8_t mbr[512];
    size_t got = fread(mbr, 1, 512, f);
    fclose(f);
    if(got != 512) return "";
    // Partition entry number index in the MBR table, which starts at byte 446 with 16 bytes per
    // entry. The start sector is at bytes 8-11 and the sector count at 12-15, both little-endian.
    const uint8_t* pe = mbr + 446 + 16 * index;
    uint32_t start = pe[8] | pe[9] << 8 | pe[10] << 16 | (uint32_t)pe[11] << 24;
    uint32_t count = pe[12] | pe[13] << 8 | pe[14] << 16 | (uint32_t)pe[15] << 24;
    std::string out = img + ".part" + std::to_string(index + 1);
    // dd copies count sectors from start into img.partN, where N is index + 1. The path is
    // returned whether or not dd succeeded.
    run_cmd("dd if=" + img + " of=" + out + " bs=512 skip=" + std::to_string(start) +
            " count=" + std::to_string(count) + " conv=sparse status=none");
    return out;
}

// Runs the real fsck read-only; returns "" when clean, else its output.
inline std::string fsck_image(const std::string& img, bool exfat) {
    // -n keeps fsck read-only. A non-zero exit returns the code and the full output.
    CmdResult r = exfat ? run_cmd(tool("fsck.exfat") + " -n " + img) : run_cmd(tool("fsck.vfat") + " -n " + img);
    if(r.rc != 0) return "rc=" + std::to_string(r.rc) + "\n" + r.out;
    if(!exfat) {
        // fsck.fat prints only its banner and a summary line when nothing is wrong.
        std::string rest;
        size_t pos = 0;
        while(pos < r.out.size()) {
            size_t e = r.out.find('\n', pos);
            std::string line = r.out.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            pos = e == std::string::npos ? r.out.size() : e + 1;
            // Blank lines, lines starting with "fsck.fat" and the summary line containing " files,
            // " are dropped, and anything left is reported. exFAT relies on the exit code only.
            if(line.empty() || line.rfind("fsck.fat", 0) == 0 || line.find(" files, ") != std::string::npos) continue;
            rest += line + "\n";
        }
        if(!rest.empty()) return rest;
    }
    return "";
}

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // Xorshift32 over a state derived from the seed, producing one byte per step. The +1 keeps
    // seed 0 from giving a zero state, which xorshift would never leave. Equal seeds give equal
    // bytes.
    uint32_t x = seed * 2654435761u + 1;
    for(size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = (uint8_t)x;
    }
    return v;
}

inline FatResult write_file(const std::string& path, const std::vector<uint8_t>& data,
                            uint8_t mode = FAT_WRITE | FAT_CREATE_ALWAYS) {
    FatFile f;
    FatResult r = fat_open(&f, path.c_str(), mode);
    if(r != FR_OK) return r;
    uint32_t bw = 0;
    // Empty data skips fat_write; with the default mode, the file is still created or emptied.
    if(!data.empty()) r = fat_write(&f, data.data(), (uint32_t)data.size(), &bw);
    // A short write becomes FR_DENIED. The close result is returned only when the write succeeded.
    if(r == FR_OK && bw != data.size()) r = FR_DENIED;
    FatResult c = fat_close(&f);
    return r != FR_OK ? r : c;
}

inline FatResult read_file(const std::string& path, std::vector<uint8_t>* out) {
    FatFile f;
    FatResult r = fat_open(&f, path.c_str(), FAT_READ);
    if(r != FR_OK) return r;
    // The buffer is sized from the open file's size. A short read becomes FR_INT_ERR, and the
    // close result is not reported.
    out->assign(fat_size(&f), 0);
    uint32_t br = 0;
    if(!out->empty()) r = fat_read(&f, out->data(), (uint32_t)out->size(), &br);
    if(r == FR_OK && br != out->size()) r = FR_INT_ERR;
    fat_close(&f);
    return r;
}

inline std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    FatDir d;
    // Returns an empty list when the folder cannot be opened. Listing stops at the first error or
    // at the empty name that marks the end.
    if(fat_opendir(&d, path.c_str()) != FR_OK) return names;
    FatFileInfo fi;
    while(fat_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    fat_closedir(&d);
    return names;
}

} // namespace fattest
