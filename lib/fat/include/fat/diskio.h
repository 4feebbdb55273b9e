// Disk I/O layer of the FAT library: five operations over a physical drive.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t FatDiskStatus; // bit flags
enum { FAT_STA_NOINIT = 0x01, FAT_STA_NODISK = 0x02, FAT_STA_PROTECT = 0x04 };

typedef enum FatDiskResult {
    FAT_RES_OK = 0,
    FAT_RES_ERROR,
    FAT_RES_WRPRT,
    FAT_RES_NOTRDY,
    FAT_RES_PARERR
} FatDiskResult;

enum { FAT_CTRL_SYNC = 0, FAT_GET_SECTOR_COUNT = 1, FAT_GET_SECTOR_SIZE = 2, FAT_GET_BLOCK_SIZE = 3 };

// ioctl buffers: SYNC none; SECTOR_COUNT uint64_t; SECTOR_SIZE uint16_t; BLOCK_SIZE uint32_t.
typedef struct FatDiskOps {
    FatDiskStatus (*initialize)(void* context, uint8_t lun);
    FatDiskStatus (*status)(void* context, uint8_t lun);
    FatDiskResult (*read)(void* context, uint8_t lun, uint8_t* buf, uint64_t sector, uint32_t count);
    FatDiskResult (*write)(void* context, uint8_t lun, const uint8_t* buf, uint64_t sector, uint32_t count);
    FatDiskResult (*ioctl)(void* context, uint8_t lun, uint8_t cmd, void* buf);
} FatDiskOps;

typedef struct FatDiskDriver {
    const FatDiskOps* ops;
    void* context;
} FatDiskDriver;

#define FAT_MAX_DRIVERS 2

// Register a driver for a physical drive (0 or 1); NULL removes it.
int fat_disk_register(uint8_t pdrv, const FatDiskDriver* driver);
// Link a driver into the next free slot; writes the drive prefix ("0:/") to path (4 bytes).
// Returns 0 on success, 1 when both slots are taken.
int fat_link_driver(const FatDiskDriver* driver, uint8_t lun, char* path);
int fat_unlink_driver(const char* path);

#ifdef __cplusplus
}
#endif
