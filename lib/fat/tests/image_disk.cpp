/*
 * Two disk backends for the FAT library's driver interface: an image file read and written with
 * pread and pwrite, and an in-memory byte vector. image_driver and mem_driver pair each backend's
 * constant ops table with its context object, and every callback casts the void pointer back to
 * that object. Both backends use 512-byte sectors, a block size of 1 and a sync that does nothing,
 * and both refuse requests that run past the end. image_open sets the descriptor and sector count
 * that the image callbacks read, and MemDisk's fail_all makes every memory read and write fail.
 */
#include "image_disk.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fattest {
namespace {
FatDiskStatus img_init(void* c, uint8_t) {
    return static_cast<ImageDisk*>(c)->fd >= 0 ? 0 : FAT_STA_NOINIT;
}
FatDiskStatus img_status(void* c, uint8_t) {
    auto* d = static_cast<ImageDisk*>(c);
    // A read-only image reports write protection, and a closed one (fd below 0) reports not
    // initialised.
    return d->fd >= 0 ? (d->read_only ? FAT_STA_PROTECT : 0) : FAT_STA_NOINIT;
}
FatDiskResult img_read(void* c, uint8_t, uint8_t* buf, uint64_t sector, uint32_t count) {
    auto* d = static_cast<ImageDisk*>(c);
    // The read and write counters are bumped only for in-range requests.
    if(sector + count > d->sectors) return FAT_RES_ERROR;
    d->reads++;
    size_t n = (size_t)count * 512;
    ssize_t got = pread(d->fd, buf, n, (off_t)(sector * 512));
    if(got < 0) return FAT_RES_ERROR;
    // A short read past the file's end is padded with zeros instead of failing.
    if((size_t)got < n) memset(buf + got, 0, n - (size_t)got);
    return FAT_RES_OK;
}
FatDiskResult img_write(void* c, uint8_t, const uint8_t* buf, uint64_t sector, uint32_t count) {
    auto* d = static_cast<ImageDisk*>(c);
    // Write protection is checked before the range.
    if(d->read_only) return FAT_RES_WRPRT;
    if(sector + count > d->sectors) return FAT_RES_ERROR;
    d->writes++;
    size_t n = (size_t)count * 512;
    return pwrite(d->fd, buf, n, (off_t)(sector * 512)) == (ssize_t)n ? FAT_RES_OK : FAT_RES_ERROR;
}
FatDiskResult img_ioctl(void* c, uint8_t, uint8_t cmd, void* buf) {
    auto* d = static_cast<ImageDisk*>(c);
    switch(cmd) {
    case FAT_CTRL_SYNC: return FAT_RES_OK;
    case FAT_GET_SECTOR_COUNT: *(uint64_t*)buf = d->sectors; return FAT_RES_OK;
    case FAT_GET_SECTOR_SIZE: *(uint16_t*)buf = 512; return FAT_RES_OK;
    case FAT_GET_BLOCK_SIZE: *(uint32_t*)buf = 1; return FAT_RES_OK;
    // Any other control code is a parameter error.
    default: return FAT_RES_PARERR;
    }
}
const FatDiskOps kImageOps = {img_init, img_status, img_read, img_write, img_ioctl};

FatDiskStatus mem_init(void*, uint8_t) {
    return 0;
}
FatDiskResult mem_read(void* c, uint8_t, uint8_t* buf, uint64_t sector, uint32_t count) {
    auto* d = static_cast<MemDisk*>(c);
    // The bounds check is in bytes: 2 sectors at sector 10 need (10 + 2) * 512 = 6144 bytes of
    // data.
    if(d->fail_all || (sector + count) * 512 > d->data.size()) return FAT_RES_ERROR;
    memcpy(buf, d->data.data() + sector * 512, (size_t)count * 512);
    return FAT_RES_OK;
}
FatDiskResult mem_write(void* c, uint8_t, const uint8_t* buf, uint64_t sector, uint32_t count) {
    auto* d = static_cast<MemDisk*>(c);
    if(d->fail_all || (sector + count) * 512 > d->data.size()) return FAT_RES_ERROR;
    memcpy(d->data.data() + sector * 512, buf, (size_t)count * 512);
    return FAT_RES_OK;
}
FatDiskResult mem_ioctl(void* c, uint8_t, uint8_t cmd, void* buf) {
    auto* d = static_cast<MemDisk*>(c);
    switch(cmd) {
    case FAT_CTRL_SYNC: return FAT_RES_OK;
    case FAT_GET_SECTOR_COUNT: *(uint64_t*)buf = d->data.size() / 512; return FAT_RES_OK;
    case FAT_GET_SECTOR_SIZE: *(uint16_t*)buf = 512; return FAT_RES_OK;
    case FAT_GET_BLOCK_SIZE: *(uint32_t*)buf = 1; return FAT_RES_OK;
    default: return FAT_RES_PARERR;
    }
}
// mem_init also serves as the status call, so a memory disk always reports ready and never reports
// protection.
const FatDiskOps kMemOps = {mem_init, mem_init, mem_read, mem_write, mem_ioctl};
} // namespace

bool image_open(ImageDisk* d, const std::string& path, uint64_t bytes_if_create, bool create) {
    // Creating truncates any existing file, and the next step sets it to the requested length.
    d->fd = open(path.c_str(), O_RDWR | (create ? O_CREAT | O_TRUNC : 0), 0644);
    if(d->fd < 0) return false;
    if(create && ftruncate(d->fd, (off_t)bytes_if_create) != 0) return false;
    struct stat st;
    if(fstat(d->fd, &st) != 0) return false;
    // The sector count rounds down, so a trailing partial sector is never reached.
    d->sectors = (uint64_t)st.st_size / 512;
    return true;
}

void image_close(ImageDisk* d) {
    if(d->fd >= 0) close(d->fd);
    // fd is set to -1 so a second close does nothing and status reports not initialised.
    d->fd = -1;
}

FatDiskDriver image_driver(ImageDisk* d) {
    return FatDiskDriver{&kImageOps, d};
}
FatDiskDriver mem_driver(MemDisk* d) {
    return FatDiskDriver{&kMemOps, d};
}

} // namespace fattest
