#pragma once

// SD back end: both partitions of the card over the FAT library.

#include "../storage_i.h"

#include <fat/fat.h>

/// Links the disk driver for one partition (backup first: "0:/", then external "1:/") and
/// attaches the back end's operation table to it.
void storage_ext_init(StorageData* storage, uint8_t lun);
/// Initialises the card; 0 on success.
int storage_ext_init_bsp(void);
/// Writes the two-partition table and an exFAT file system on each; nothing is mounted.
/// Both drives must be linked.
FS_Error storage_ext_mk_partitions(void);

/// The FAT library's result as a storage error.
FS_Error storage_ext_parse_error(FatResult result);

/// Disk driver of the card for the FAT library (one driver serves both volumes).
const FatDiskDriver* storage_ext_disk_driver(void);
