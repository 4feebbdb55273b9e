// Disk layer: driver slots per physical drive and the five operations.
#include "internal.h"

namespace {
// Per physical drive: a copy of the driver, the logical unit number handed back to its callbacks,
// and whether the slot is taken.
struct Slot {
    FatDiskDriver drv;
    uint8_t lun;
    uint8_t used;
};
Slot g_slots[FAT_MAX_DRIVERS];
} // namespace

// Installs driver at a fixed drive number with lun equal to pdrv, or clears the slot when driver
// is null; returns 1 only for an out-of-range number. A driver without ops is accepted here but
// slot() treats it as absent.
extern "C" int fat_disk_register(uint8_t pdrv, const FatDiskDriver* driver) {
    if(pdrv >= FAT_MAX_DRIVERS) return 1;
    if(!driver) {
        g_slots[pdrv] = Slot{};
        return 0;
    }
    g_slots[pdrv].drv = *driver;
    g_slots[pdrv].lun = pdrv;
    g_slots[pdrv].used = 1;
    return 0;
}

// Takes the lowest free slot and writes its path, a digit followed by ":/", into path, which needs
// room for 4 characters; returns 1 when every slot is in use.
extern "C" int fat_link_driver(const FatDiskDriver* driver, uint8_t lun, char* path) {
    if(!driver || !driver->ops) return 1;
    for(uint8_t i = 0; i < FAT_MAX_DRIVERS; i++) {
        if(!g_slots[i].used) {
            g_slots[i].drv = *driver;
            g_slots[i].lun = lun;
            g_slots[i].used = 1;
            if(path) {
                path[0] = (char)('0' + i);
                path[1] = ':';
                path[2] = '/';
                path[3] = 0;
            }
            return 0;
        }
    }
    return 1;
}

// The drive number is the path's leading digit; returns 1 when it is out of range or that slot is
// free.
extern "C" int fat_unlink_driver(const char* path) {
    if(!path || path[0] < '0' || path[0] >= '0' + FAT_MAX_DRIVERS) return 1;
    int i = path[0] - '0';
    if(!g_slots[i].used) return 1;
    g_slots[i] = Slot{};
    return 0;
}

namespace fatlib {

// Null for an out-of-range, free or ops-less slot; callers report it as no disk or not ready.
static const Slot* slot(uint8_t pdrv) {
    if(pdrv >= FAT_MAX_DRIVERS || !g_slots[pdrv].used || !g_slots[pdrv].drv.ops) return nullptr;
    return &g_slots[pdrv];
}

FatDiskStatus disk_initialize(uint8_t pdrv) {
    const Slot* s = slot(pdrv);
    if(!s) return FAT_STA_NOINIT | FAT_STA_NODISK;
    // A driver without an initialize callback counts as ready.
    if(!s->drv.ops->initialize) return 0;
    return s->drv.ops->initialize(s->drv.context, s->lun);
}

FatDiskStatus disk_status(uint8_t pdrv) {
    const Slot* s = slot(pdrv);
    if(!s) return FAT_STA_NOINIT | FAT_STA_NODISK;
    if(!s->drv.ops->status) return 0;
    return s->drv.ops->status(s->drv.context, s->lun);
}

FatResult disk_read(uint8_t pdrv, uint8_t* buf, uint64_t sector, uint32_t count) {
    const Slot* s = slot(pdrv);
    if(!s || !s->drv.ops->read) return FR_NOT_READY;
    FatDiskResult r = s->drv.ops->read(s->drv.context, s->lun, buf, sector, count);
    return r == FAT_RES_OK ? FR_OK : r == FAT_RES_NOTRDY ? FR_NOT_READY : FR_DISK_ERR;
}

FatResult disk_write(uint8_t pdrv, const uint8_t* buf, uint64_t sector, uint32_t count) {
    const Slot* s = slot(pdrv);
    if(!s || !s->drv.ops->write) return FR_NOT_READY;
    FatDiskResult r = s->drv.ops->write(s->drv.context, s->lun, buf, sector, count);
    return r == FAT_RES_OK       ? FR_OK
           : r == FAT_RES_NOTRDY ? FR_NOT_READY
           : r == FAT_RES_WRPRT  ? FR_WRITE_PROTECTED
                                 : FR_DISK_ERR;
}

FatDiskResult disk_ioctl(uint8_t pdrv, uint8_t cmd, void* buf) {
    const Slot* s = slot(pdrv);
    if(!s) return FAT_RES_NOTRDY;
    // Without an ioctl callback a sync succeeds and any other command is a parameter error.
    if(!s->drv.ops->ioctl) return cmd == FAT_CTRL_SYNC ? FAT_RES_OK : FAT_RES_PARERR;
    return s->drv.ops->ioctl(s->drv.context, s->lun, cmd, buf);
}

} // namespace fatlib
