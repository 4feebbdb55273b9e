// Partitioning: a two-entry MBR partition table.
#include "internal.h"

using namespace fatlib;

namespace {
// Uses a geometry of 255 heads and 63 sectors: LBA 16065 gives cylinder 1, head 0, sector 1. Past
// cylinder 1023 the field holds FE FF FF. Cylinder bits 8-9 go into the top two bits of the sector
// byte.
void chs(uint8_t* p, uint64_t lba) {
    uint64_t cyl = lba / (255 * 63);
    if(cyl > 1023) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    uint32_t head = (uint32_t)((lba / 63) % 255), sec = (uint32_t)(lba % 63) + 1;
    p[0] = (uint8_t)head;
    p[1] = (uint8_t)(sec | ((cyl >> 2) & 0xC0));
    p[2] = (uint8_t)cyl;
}
} // namespace

extern "C" FatResult fat_fdisk(uint8_t pdrv, const uint64_t sizes[], void* work) {
    if(!sizes || !work) return FR_INVALID_PARAMETER;
    if(pdrv >= FAT_MAX_DRIVERS) return FR_INVALID_DRIVE;
    FatDiskStatus st = disk_initialize(pdrv);
    if(st & FAT_STA_NOINIT) return FR_NOT_READY;
    if(st & FAT_STA_PROTECT) return FR_WRITE_PROTECTED;
    uint64_t total = 0;
    // Disks under 4096 sectors are refused. The count is capped at 32 bits because the partition
    // entries store 32-bit LBAs.
    if(disk_ioctl(pdrv, FAT_GET_SECTOR_COUNT, &total) != FAT_RES_OK || total < 4096) return FR_MKFS_ABORTED;
    if(total > 0xFFFFFFFFull) total = 0xFFFFFFFFull;
    if(pdrv == 0) {
        // Partitioning drive 0 forgets every mounted volume, so none of them keeps the old layout.
        for(int v = 0; v < FAT_VOLUMES; v++) volume_forget(v);
    }
    uint8_t* w = (uint8_t*)work;
    memset(w, 0, SS);
    const uint64_t align = 2048;
    uint64_t start = align;
    for(int i = 0; i < 2 && start < total; i++) {
        // Sizes up to 100 are percentages of the disk; larger values are sector counts. For
        // example, 50 on a 1,000,000-sector disk gives 500,000 sectors. A zero ends the table, and
        // a size that runs past the disk is cut to fit.
        uint64_t sz = sizes[i];
        if(!sz) break;
        if(sz <= 100) sz = total * sz / 100;
        if(start + sz > total) sz = total - start;
        if(!sz) break;
        uint8_t* pe = w + mbr::PART_TABLE + mbr::PART_ENTRY_SIZE * i;
        pe[mbr::PE_BOOT] = 0;
        chs(pe + mbr::PE_CHS_FIRST, start);
        pe[mbr::PE_TYPE] = mbr::TYPE_EXFAT; // mkfs sets the type of what it makes
        chs(pe + mbr::PE_CHS_LAST, start + sz - 1);
        st32(pe + mbr::PE_LBA_START, (uint32_t)start);
        st32(pe + mbr::PE_LBA_COUNT, (uint32_t)sz);
        // The next partition starts on the next 2048-sector boundary. A partition at 2048 with
        // 500,000 sectors ends at 502,047, so the next one starts at 503,808.
        start = (start + sz + align - 1) / align * align;
    }
    w[SIGNATURE_55AA] = 0x55;
    w[SIGNATURE_55AA + 1] = 0xAA;
    FatResult r = disk_write(pdrv, w, 0, 1);
    if(r != FR_OK) return r;
    return disk_ioctl(pdrv, FAT_CTRL_SYNC, nullptr) == FAT_RES_OK ? FR_OK : FR_DISK_ERR;
}
