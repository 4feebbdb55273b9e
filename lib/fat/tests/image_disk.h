// Test disks for the FAT library: an image file (pread/pwrite) and an in-memory disk.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "fat/diskio.h"

namespace fattest {

struct ImageDisk {
    int fd = -1;
    uint64_t sectors = 0;
    bool read_only = false;
    uint64_t reads = 0, writes = 0;
};

// Opens (and with create, creates or resizes as a sparse file) an image; binds it to drive pdrv.
bool image_open(ImageDisk* d, const std::string& path, uint64_t bytes_if_create, bool create);
void image_close(ImageDisk* d);
FatDiskDriver image_driver(ImageDisk* d);

struct MemDisk {
    std::vector<uint8_t> data;
    bool fail_all = false;
};
FatDiskDriver mem_driver(MemDisk* d);

} // namespace fattest
