// KIVO FAT12/16/32 and exFAT library: FatFS-style calls over a five-operation disk layer.
// Plain C++ with a C-style surface; no dependency on the rest of the firmware.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "fat/diskio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes, with FatFS's meanings.
typedef enum FatResult {
    FR_OK = 0,
    FR_DISK_ERR,            // the disk layer failed
    FR_INT_ERR,             // inconsistent file system structure (damaged volume)
    FR_NOT_READY,           // the drive does not answer
    FR_NO_FILE,             // no such file
    FR_NO_PATH,             // no such path
    FR_INVALID_NAME,        // bad path name
    FR_DENIED,              // access denied, volume full or directory not empty
    FR_EXIST,               // object exists
    FR_INVALID_OBJECT,      // file or directory object not valid
    FR_WRITE_PROTECTED,     // the drive is write protected
    FR_INVALID_DRIVE,       // bad drive number
    FR_NOT_ENABLED,         // no volume registered for the drive
    FR_NO_FILESYSTEM,       // no valid FAT or exFAT volume
    FR_MKFS_ABORTED,        // mkfs could not proceed
    FR_TIMEOUT,             // not used (no re-entrancy locks)
    FR_LOCKED,              // not used
    FR_NOT_ENOUGH_CORE,     // memory allocation failed
    FR_TOO_MANY_OPEN_FILES, // not used
    FR_INVALID_PARAMETER,   // a parameter is invalid
} FatResult;

// Volume types.
enum { FAT_FS_FAT12 = 1, FAT_FS_FAT16 = 2, FAT_FS_FAT32 = 3, FAT_FS_EXFAT = 4 };

// Open flags (FatFS bit values).
enum {
    FAT_READ = 0x01,
    FAT_WRITE = 0x02,
    FAT_OPEN_EXISTING = 0x00,
    FAT_CREATE_NEW = 0x04,
    FAT_CREATE_ALWAYS = 0x08,
    FAT_OPEN_ALWAYS = 0x10,
    FAT_OPEN_APPEND = 0x30,
};

// Attributes.
enum { FAT_AM_RDO = 0x01, FAT_AM_HID = 0x02, FAT_AM_SYS = 0x04, FAT_AM_DIR = 0x10, FAT_AM_ARC = 0x20 };

// mkfs formats.
enum { FAT_FM_FAT = 0x01, FAT_FM_FAT32 = 0x02, FAT_FM_EXFAT = 0x04, FAT_FM_ANY = 0x07, FAT_FM_SFD = 0x08 };

#define FAT_MAX_LFN 255
#define FAT_VOLUMES 2
#define FAT_CACHE_SECTORS 16

// Sector cache slot for metadata (FAT, bitmap, directory sectors).
typedef struct FatCacheSlot {
    uint64_t sector;
    uint64_t after; // a sector that must reach the disk before this one (0 = none)
    uint32_t stamp;
    uint8_t valid;
    uint8_t dirty;
    uint8_t data[512];
} FatCacheSlot;

// A mounted volume. Treat as opaque.
typedef struct FatVolume {
    uint8_t fs_type; // 0 when not mounted, else FAT_FS_*
    uint8_t pdrv;    // physical drive
    uint8_t vol;     // volume number
    uint8_t n_fats;
    uint16_t id;          // mount id, invalidates stale objects
    uint16_t n_rootdir;   // FAT12/16 root entries
    uint32_t csize;       // sectors per cluster
    uint32_t n_fatent;    // clusters + 2
    uint32_t fsize;       // sectors per FAT
    uint32_t free_clst;   // free clusters, 0xFFFFFFFF when unknown
    uint32_t last_clst;   // allocation hint
    uint32_t dirbase;     // root directory start cluster (FAT32/exFAT)
    uint32_t bitmap_clst; // exFAT allocation bitmap cluster
    uint8_t fsi_dirty;    // FAT32 FSInfo needs writing
    uint64_t volbase;     // first sector of the volume
    uint64_t volsize;     // sectors in the volume
    uint64_t fatbase;     // first FAT sector
    uint64_t rootbase;    // FAT12/16 root directory sector
    uint64_t database;    // first data sector (cluster 2)
    uint64_t bitbase;     // exFAT allocation bitmap sector
    uint16_t* upcase;     // exFAT up-case table (65536 entries), heap
    uint32_t stamp;
    FatCacheSlot cache[FAT_CACHE_SECTORS];
} FatVolume;

// Position of an object's directory entry (internal bookkeeping).
typedef struct FatObjId {
    FatVolume* fs;
    uint16_t id;
    uint8_t attr;
    uint8_t nofat;   // exFAT: contiguous clusters, no FAT chain (NoFatChain)
    uint32_t sclust; // first cluster (0 = none)
    uint64_t size;   // file size (directories on exFAT: data length)
    // Parent directory and entry index (for updating the entry). has_entry == 0 for a root.
    uint8_t has_entry;
    uint8_t p_nofat;
    uint32_t p_sclust;
    uint64_t p_size;
    uint32_t p_index;    // FAT: index of the short entry; exFAT: index of the file entry
    uint32_t p_count;    // exFAT: entries in the set
    uint64_t valid_size; // exFAT valid data length (bytes past it read as zeros)
} FatObjId;

typedef struct FatFile {
    FatObjId obj;
    uint8_t flag; // FAT_READ | FAT_WRITE | internal bits
    uint8_t err;  // sticky error
    uint8_t buf_dirty;
    uint64_t fptr;
    uint32_t clust; // cluster that starts at byte offset clust_pos (0 = unknown)
    uint64_t clust_pos;
    uint64_t buf_sect; // sector held in buf (0 = none)
    uint8_t buf[512];
} FatFile;

typedef struct FatDir {
    FatObjId obj;
    uint32_t index; // next entry index
    uint32_t clust;
    uint64_t sect;
} FatDir;

typedef struct FatFileInfo {
    uint64_t fsize;
    uint16_t fdate;
    uint16_t ftime;
    uint8_t fattrib;
    char altname[13];
    char fname[FAT_MAX_LFN + 1]; // code page 437
} FatFileInfo;

// Volumes
FatResult fat_mount(FatVolume* fs, const char* path, uint8_t opt); // fs NULL unregisters
FatResult fat_unmount(const char* path);
FatResult fat_getfree(const char* path, uint32_t* nclst, FatVolume** fs);
FatResult fat_getlabel(const char* path, char* label, uint32_t* vsn); // label: 34 bytes
FatResult fat_setlabel(const char* label);
int fat_volume_type(const FatVolume* fs);

// Files
FatResult fat_open(FatFile* fp, const char* path, uint8_t mode);
FatResult fat_close(FatFile* fp);
FatResult fat_read(FatFile* fp, void* buff, uint32_t btr, uint32_t* br);
FatResult fat_write(FatFile* fp, const void* buff, uint32_t btw, uint32_t* bw);
FatResult fat_lseek(FatFile* fp, uint64_t ofs);
FatResult fat_truncate(FatFile* fp);
FatResult fat_sync(FatFile* fp);
uint64_t fat_tell(const FatFile* fp);
uint64_t fat_size(const FatFile* fp);
int fat_eof(const FatFile* fp);

// Directories and names
FatResult fat_opendir(FatDir* dp, const char* path);
FatResult fat_closedir(FatDir* dp);
FatResult fat_readdir(FatDir* dp, FatFileInfo* fno); // fno NULL rewinds
FatResult fat_rewinddir(FatDir* dp);
FatResult fat_stat(const char* path, FatFileInfo* fno);
FatResult fat_unlink(const char* path);
FatResult fat_mkdir(const char* path);
FatResult fat_rename(const char* path_old, const char* path_new);

// Formatting. work: at least 512 bytes.
typedef struct FatMkfsParam {
    uint8_t fmt;      // FAT_FM_* (0 = FAT_FM_ANY)
    uint8_t n_fat;    // 0 = 2 (FAT) / 1 (exFAT)
    uint32_t align;   // data area alignment in sectors (0 = automatic)
    uint32_t n_root;  // FAT12/16 root entries (0 = 512)
    uint32_t au_size; // cluster size in bytes (0 = automatic)
} FatMkfsParam;
FatResult fat_mkfs(const char* path, const FatMkfsParam* opt, void* work, uint32_t len);
// sizes: two sector counts (values <= 100 are percentages); the last is clipped to the disk.
FatResult fat_fdisk(uint8_t pdrv, const uint64_t sizes[], void* work);

// Time stamps: a function returning the FAT time (date << 16 | time); NULL resets to a fixed date.
void fat_set_time_source(uint32_t (*get_fattime)(void));

// Code page 437 helpers.
uint16_t fat_cp437_to_unicode(uint8_t c);
uint8_t fat_unicode_to_cp437(uint16_t u); // 0 when not representable
uint16_t fat_unicode_upper(uint16_t u);

#ifdef __cplusplus
}
#endif
