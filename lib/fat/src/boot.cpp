// Volume registration, boot sector parsing and mounting, free space, volume label.
#include <stdlib.h>

#include <initializer_list>

#include "internal.h"

namespace fatlib {
namespace {
// One registered FatVolume per logical volume number; fat_mount stores the caller's object here
// and find_volume returns FR_NOT_ENABLED while the slot is null.
FatVolume* g_vol[FAT_VOLUMES];
// Incremented on each successful mount and copied into fs->id, so files and directories opened
// under an earlier mount fail obj_valid; being 16 bits, it wraps after 65535 mounts.
uint16_t g_mount_id;
// Set by fat_set_time_source; when null, get_fattime_now falls back to its fixed stamp.
uint32_t (*g_time)(void);

// 0: FAT boot sector, 1: exFAT boot sector, 2: other sector with 0x55AA, 3: nothing.
int check_fs(const uint8_t* b) {
    // exFAT is recognised by its file system name alone, before any BPB field or signature is
    // examined; mount_exfat does the detailed checks.
    if(!memcmp(b + exboot::FS_NAME, "EXFAT   ", 8)) return 1;
    bool sig = b[SIGNATURE_55AA] == 0x55 && b[SIGNATURE_55AA + 1] == 0xAA;
    bool jmp = b[bpb::JMP_BOOT] == 0xEB || b[bpb::JMP_BOOT] == 0xE9 || b[bpb::JMP_BOOT] == 0xE8;
    uint8_t spc = b[bpb::SECTORS_PER_CLUSTER];
    // A FAT boot sector needs a jump opcode, sectors of exactly SS bytes, a nonzero power-of-two
    // cluster size (8 & 7 is 0, but 6 & 5 is 4), reserved sectors, one or two FATs, and a nonzero
    // total and FAT size; the 55AA signature is not required for kind 0.
    if(jmp && ld16(b + bpb::BYTES_PER_SECTOR) == SS && spc && !(spc & (spc - 1)) &&
       ld16(b + bpb::RESERVED_SECTORS) != 0 && (b[bpb::NUM_FATS] == 1 || b[bpb::NUM_FATS] == 2) &&
       (ld16(b + bpb::TOTAL_SECTORS16) || ld32(b + bpb::TOTAL_SECTORS32)) &&
       (ld16(b + bpb::FAT_SIZE16) || ld32(b + bpb::FAT_SIZE32)))
        return 0;
    // A signed sector that fails the BPB test is still worth reading as an MBR partition table in
    // mount_volume.
    return sig ? 2 : 3;
}

FatResult load_upcase(FatVolume* fs, uint32_t clst, uint64_t len) {
    // The table is freed by release, or by mount_volume when mounting fails, including failures
    // partway through this function.
    fs->upcase = (uint16_t*)malloc(65536 * sizeof(uint16_t));
    if(!fs->upcase) return FR_NOT_ENOUGH_CORE;
    // Starts as the identity map, so every code point the stored table leaves out maps to itself.
    for(uint32_t i = 0; i < 65536; i++) fs->upcase[i] = (uint16_t)i;
    // Caps the bytes read at 262144, which bounds the loop however large the entry's data length
    // is.
    if(len > 65536 * 2 * 2) len = 65536 * 2 * 2;
    uint32_t idx = 0;
    bool run = false;
    uint64_t done = 0;
    FatResult r;
    uint32_t guard = 0;
    while(done < len && idx < 65536) {
        // guard counts clusters visited; more than n_fatent of them means the chain loops, which
        // is reported as FR_INT_ERR.
        if(!is_cluster_ok(fs, clst) || ++guard > fs->n_fatent) return FR_INT_ERR;
        for(uint32_t s = 0; s < fs->csize && done < len && idx < 65536; s++) {
            const uint8_t* p = cache_get(fs, clust2sect(fs, clst) + s, &r);
            if(!p) return r;
            for(uint32_t o = 0; o < SS && done < len && idx < 65536; o += 2, done += 2) {
                uint16_t v = ld16(p + o);
                // 0xFFFF starts a run: the next word is a count of entries to skip, which keep
                // their identity value. Example: words 0041 FFFF 0003 0062 set entry 0 to 0x41,
                // skip entries 1 to 3 and set entry 4 to 0x62.
                if(run) {
                    idx += v;
                    run = false;
                } else if(v == 0xFFFF) {
                    run = true;
                } else {
                    fs->upcase[idx++] = v;
                }
            }
        }
        if(done < len) {
            uint32_t nx = 0;
            if((r = fat_next(fs, clst, &nx)) != FR_OK) return r;
            // A chain that ends early leaves the rest of the table as identity and still returns
            // FR_OK.
            if(!nx) break;
            clst = nx;
        }
    }
    return FR_OK;
}

FatResult mount_exfat(FatVolume* fs, const uint8_t* b, uint64_t base, uint64_t disk_sectors) {
    // Every byte from MUST_BE_ZERO up to PARTITION_OFFSET must be zero.
    for(int i = exboot::MUST_BE_ZERO; i < exboot::PARTITION_OFFSET; i++)
        if(b[i]) return FR_NO_FILESYSTEM;
    // Only 512-byte sectors (shift 9), clusters of at most 2^16 sectors, one or two FATs and major
    // revision 1 are accepted.
    if(b[exboot::BYTES_PER_SECTOR_SHIFT] != 9 || b[exboot::SECTORS_PER_CLUSTER_SHIFT] > 16 ||
       (b[exboot::NUM_FATS] != 1 && b[exboot::NUM_FATS] != 2) || b[exboot::REVISION + 1] != 1)
        return FR_NO_FILESYSTEM;
    uint64_t volsize = ld64(b + exboot::VOLUME_LENGTH);
    uint32_t fatoff = ld32(b + exboot::FAT_OFFSET), fatlen = ld32(b + exboot::FAT_LENGTH),
             heap = ld32(b + exboot::HEAP_OFFSET), nclst = ld32(b + exboot::CLUSTER_COUNT),
             root = ld32(b + exboot::ROOT_CLUSTER);
    // Set before validation because clust2sect and the heap-size check depend on it; a shift of 3
    // gives 8 sectors per cluster.
    fs->csize = 1u << b[exboot::SECTORS_PER_CLUSTER_SHIFT];
    if(volsize < 24 || nclst < 1 || nclst > 0x7FFFFFFD) return FR_NO_FILESYSTEM;
    // The FAT must lie beyond the two boot regions and end before the cluster heap, and the heap
    // must fit inside the volume; 64-bit sums keep the comparisons from overflowing.
    if(fatoff < 2 * exboot::REGION_SECTORS || (uint64_t)fatoff + fatlen > heap ||
       (uint64_t)heap + (uint64_t)nclst * fs->csize > volsize)
        return FR_NO_FILESYSTEM;
    // Each FAT sector holds 128 four-byte entries; for 1000 clusters, fatlen must be at least 8,
    // since 8 * 128 = 1024 >= 1002.
    if((uint64_t)fatlen * 128 < (uint64_t)nclst + 2) return FR_NO_FILESYSTEM;
    if(root < 2 || root >= nclst + 2) return FR_NO_FILESYSTEM;
    if(disk_sectors && base + volsize > disk_sectors) return FR_NO_FILESYSTEM;
    fs->fs_type = FAT_FS_EXFAT;
    // Recorded as a single FAT even when the boot sector declares two.
    fs->n_fats = 1;
    fs->volbase = base;
    fs->volsize = volsize;
    fs->fatbase = base + fatoff;
    fs->fsize = fatlen;
    fs->database = base + heap;
    fs->n_fatent = nclst + 2;
    fs->dirbase = root;
    fs->n_rootdir = 0;
    // Boot checksum over the sectors before the checksum sector, compared with that sector.
    uint32_t sum = 0;
    FatResult r;
    for(uint32_t s = 0; s < exboot::CHECKSUM_SECTOR; s++) {
        const uint8_t* p = cache_get(fs, base + s, &r);
        if(!p) return r;
        for(uint32_t i = 0; i < SS; i++) {
            // The volume flags and percent-in-use bytes are left out of the sum, so updating them
            // does not invalidate the checksum.
            if(s == 0 && (i == exboot::VOLUME_FLAGS || i == exboot::VOLUME_FLAGS + 1 || i == exboot::PERCENT_IN_USE))
                continue;
            // Rotates the sum right by one bit, then adds the byte.
            sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + p[i];
        }
    }
    const uint8_t* p = cache_get(fs, base + exboot::CHECKSUM_SECTOR, &r);
    if(!p) return r;
    if(ld32(p) != sum) return FR_NO_FILESYSTEM;
    // Allocation bitmap and up-case table from the root directory.
    FatObjId rootobj;
    obj_root(fs, &rootobj);
    DirIter it{&rootobj, 0, 0, 0};
    if((r = dir_seek(fs, &it, 0)) != FR_OK) return r;
    uint32_t up_clst = 0;
    uint64_t up_len = 0;
    fs->bitmap_clst = 0;
    // The scan stops after 4096 entries so that a damaged root with no end marker cannot run on
    // indefinitely.
    for(uint32_t n = 0; n < 4096; n++) {
        uint8_t* e = dir_entry(fs, &it, &r);
        if(!e) return r;
        if(e[exent::TYPE] == 0) break;
        if(e[exent::TYPE] == exent::TYPE_BITMAP && !fs->bitmap_clst) {
            fs->bitmap_clst = ld32(e + exent::FIRST_CLUSTER);
            // The bitmap needs one bit per cluster: 1000 clusters need at least 125 bytes.
            if(ld64(e + exent::DATA_LENGTH) < (uint64_t)(nclst + 7) / 8) return FR_NO_FILESYSTEM;
        } else if(e[exent::TYPE] == exent::TYPE_UPCASE && !up_clst) {
            up_clst = ld32(e + exent::FIRST_CLUSTER);
            up_len = ld64(e + exent::DATA_LENGTH);
        }
        if(fs->bitmap_clst && up_clst) break;
        r = dir_next(fs, &it, false);
        if(r == FR_NO_FILE) break;
        if(r != FR_OK) return r;
    }
    if(!is_cluster_ok(fs, fs->bitmap_clst) || !is_cluster_ok(fs, up_clst)) return FR_NO_FILESYSTEM;
    fs->bitbase = clust2sect(fs, fs->bitmap_clst);
    // One bitmap sector covers 4096 clusters (512 bytes of 8 bits), so 10000 clusters need 3
    // sectors, and they must end inside the volume.
    if(fs->bitbase + ((uint64_t)nclst + 4095) / 4096 > fs->volbase + fs->volsize) return FR_NO_FILESYSTEM;
    return load_upcase(fs, up_clst, up_len);
}

FatResult mount_fat(FatVolume* fs, const uint8_t* b, uint64_t base, uint64_t disk_sectors) {
    // The 16-bit field is used when it is nonzero; otherwise the 32-bit FAT32 field is used.
    uint32_t fsize = ld16(b + bpb::FAT_SIZE16) ? ld16(b + bpb::FAT_SIZE16) : ld32(b + bpb::FAT_SIZE32);
    uint32_t nfats = b[bpb::NUM_FATS], csize = b[bpb::SECTORS_PER_CLUSTER], nrsv = ld16(b + bpb::RESERVED_SECTORS),
             nroot = ld16(b + bpb::ROOT_ENTRIES);
    uint64_t tot = ld16(b + bpb::TOTAL_SECTORS16) ? ld16(b + bpb::TOTAL_SECTORS16) : ld32(b + bpb::TOTAL_SECTORS32);
    // The root entry count must fill whole sectors, because sys below counts root sectors by
    // integer division.
    if(!fsize || !nrsv || (nroot % (SS / DIR_ENTRY_SIZE)) || !csize) return FR_NO_FILESYSTEM;
    // System area = reserved + all FATs + root directory sectors; a FAT32 volume with 32 reserved
    // sectors and two 1000-sector FATs gives 2032.
    uint64_t sys = (uint64_t)nrsv + (uint64_t)fsize * nfats + nroot / (SS / DIR_ENTRY_SIZE);
    if(tot <= sys) return FR_NO_FILESYSTEM;
    uint64_t nclst = (tot - sys) / csize;
    if(!nclst || nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
    // The FAT type follows from the cluster count alone: up to 4084 is FAT12, up to 65524 is
    // FAT16, anything larger is FAT32.
    uint8_t type = nclst <= 4084 ? FAT_FS_FAT12 : nclst <= 65524 ? FAT_FS_FAT16 : FAT_FS_FAT32;
    if(disk_sectors && base + tot > disk_sectors) return FR_NO_FILESYSTEM;
    uint64_t need;
    if(type == FAT_FS_FAT32) {
        if(nroot || ld16(b + bpb::FS_VERSION32)) return FR_NO_FILESYSTEM;
        need = (nclst + 2) * 4;
    } else {
        if(!nroot) return FR_NO_FILESYSTEM;
        // FAT12 needs 1.5 bytes per entry, rounded up: 4000 clusters need (4002 * 3 + 1) / 2 =
        // 6003 bytes, so fsize must be at least 12 sectors.
        need = type == FAT_FS_FAT16 ? (nclst + 2) * 2 : ((nclst + 2) * 3 + 1) / 2;
    }
    if((uint64_t)fsize * SS < need) return FR_NO_FILESYSTEM;
    fs->fs_type = type;
    fs->n_fats = (uint8_t)nfats;
    fs->csize = csize;
    fs->n_rootdir = (uint16_t)nroot;
    fs->n_fatent = (uint32_t)nclst + 2;
    fs->fsize = fsize;
    fs->volbase = base;
    fs->volsize = tot;
    fs->fatbase = base + nrsv;
    fs->rootbase = fs->fatbase + (uint64_t)fsize * nfats;
    fs->database = base + sys;
    fs->dirbase = type == FAT_FS_FAT32 ? ld32(b + bpb::ROOT_CLUSTER32) : 0;
    if(type == FAT_FS_FAT32) {
        if(!is_cluster_ok(fs, fs->dirbase)) return FR_NO_FILESYSTEM;
        uint32_t fsi = ld16(b + bpb::FS_INFO32);
        // FSInfo is read only when it lies inside the reserved area and all three signatures
        // match; a failed read is ignored, leaving the free count unknown.
        if(fsi && fsi < nrsv) {
            FatResult r;
            const uint8_t* p = cache_get(fs, base + fsi, &r);
            if(p && ld32(p + fsinfo::LEAD_SIG) == fsinfo::LEAD_SIG_VALUE &&
               ld32(p + fsinfo::STRUCT_SIG) == fsinfo::STRUCT_SIG_VALUE &&
               ld32(p + fsinfo::TRAIL_SIG) == fsinfo::TRAIL_SIG_VALUE) {
                uint32_t fc = ld32(p + fsinfo::FREE_COUNT), nx = ld32(p + fsinfo::NEXT_FREE);
                // A free count larger than the cluster count is ignored and left unknown; getfree
                // will count it.
                if(fc <= nclst) fs->free_clst = fc;
                if(nx >= 2 && nx < fs->n_fatent) fs->last_clst = nx;
            }
        }
    }
    return FR_OK;
}

FatResult mount_volume(FatVolume* fs) {
    FatDiskStatus st = disk_initialize(fs->pdrv);
    if(st & FAT_STA_NOINIT) return FR_NOT_READY;
    uint16_t ss = 0;
    // The sector size is checked only when the driver answers the query; a driver that fails it is
    // assumed to use SS.
    if(disk_ioctl(fs->pdrv, FAT_GET_SECTOR_SIZE, &ss) == FAT_RES_OK && ss != SS) return FR_DISK_ERR;
    uint64_t disk_sectors = 0;
    // A disk size of 0 means unknown and turns off every check against the end of the disk.
    if(disk_ioctl(fs->pdrv, FAT_GET_SECTOR_COUNT, &disk_sectors) != FAT_RES_OK) disk_sectors = 0;
    fs->fs_type = 0;
    fs->volbase = 0;
    // A provisional size, used until mount_fat or mount_exfat records the real volume size.
    fs->volsize = disk_sectors ? disk_sectors : ~0ull >> 1;
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 2;
    fs->fsi_dirty = 0;
    fs->stamp = 0;
    // Clears the sectors cached under an earlier mount, so none of them is reused against a
    // different disk.
    cache_invalidate(fs);
    FatResult r;
    const uint8_t* b = cache_get(fs, 0, &r);
    if(!b) return r == FR_INT_ERR ? FR_NO_FILESYSTEM : r;
    uint8_t sec[SS];
    // Copied because b points into the cache, whose slot the following cache_get calls may reuse.
    memcpy(sec, b, SS);
    int kind = check_fs(sec);
    uint64_t base = 0;
    if(kind >= 2) {
        if(kind == 3) return FR_NO_FILESYSTEM;
        // The partition entry is chosen by volume number: volume 1 reads the second entry of the
        // table.
        const uint8_t* pe = sec + mbr::PART_TABLE + mbr::PART_ENTRY_SIZE * fs->vol;
        if(!pe[mbr::PE_TYPE]) return FR_NO_FILESYSTEM;
        base = ld32(pe + mbr::PE_LBA_START);
        // A start of 0 would point back at the MBR itself.
        if(!base || (disk_sectors && base >= disk_sectors)) return FR_NO_FILESYSTEM;
        b = cache_get(fs, base, &r);
        if(!b) return r == FR_INT_ERR ? FR_NO_FILESYSTEM : r;
        memcpy(sec, b, SS);
        kind = check_fs(sec);
        // The partition must hold a FAT or exFAT boot sector directly; a second partition table is
        // rejected.
        if(kind >= 2) return FR_NO_FILESYSTEM;
    } else if(fs->vol != 0) {
        return FR_NO_FILESYSTEM; // a super floppy holds volume 0 only
    }
    r = kind == 1 ? mount_exfat(fs, sec, base, disk_sectors) : mount_fat(fs, sec, base, disk_sectors);
    if(r != FR_OK) {
        fs->fs_type = 0;
        free(fs->upcase);
        fs->upcase = nullptr;
        cache_invalidate(fs);
        return r;
    }
    // A hint taken from FSInfo or left over from an earlier mount is clamped to a valid cluster.
    if(fs->last_clst < 2 || fs->last_clst >= fs->n_fatent) fs->last_clst = 2;
    fs->id = ++g_mount_id;
    return FR_OK;
}

int parse_drive(const char** path) {
    const char* p = *path;
    if(!p) return -1;
    // The p[0] test keeps an empty path from reading p[1]. For "1:/a" this returns 1 and leaves
    // "/a"; a digit of FAT_VOLUMES or higher returns -1.
    if(p[0] && p[1] == ':') {
        if(p[0] < '0' || p[0] >= '0' + FAT_VOLUMES) return -1;
        *path = p + 2;
        return p[0] - '0';
    }
    // With no prefix, a colon before the first separator (as in "a:b") is rejected; otherwise
    // volume 0 is used.
    for(const char* q = p; *q && *q != '/' && *q != '\\'; q++)
        if(*q == ':') return -1;
    return 0;
}

void release(FatVolume* fs) {
    // Pending cache writes are flushed only for a mounted volume.
    if(fs->fs_type) cache_flush(fs);
    fs->fs_type = 0;
    free(fs->upcase);
    fs->upcase = nullptr;
}

} // namespace

int path_volume(const char** path) {
    return parse_drive(path);
}
void volume_forget(int vol) {
    // Out-of-range or unregistered volume numbers are ignored.
    if(vol >= 0 && vol < FAT_VOLUMES && g_vol[vol]) {
        cache_invalidate(g_vol[vol]);
        release(g_vol[vol]);
    }
}
int check_boot_sector(const uint8_t* b) {
    return check_fs(b);
}

uint32_t get_fattime_now() {
    if(g_time) return g_time();
    // Fixed FAT stamp: the date in the high half holds year 2025 - 1980 at bit 9, month 1 at bit 5
    // and day 1; the time in the low half is zero.
    return ((uint32_t)((2025 - 1980) << 9 | 1 << 5 | 1) << 16);
}

bool obj_valid(const FatObjId* obj) {
    // An object is valid only while its volume is still mounted under the same mount id and the
    // drive is initialised.
    return obj && obj->fs && obj->fs->fs_type && obj->id == obj->fs->id &&
           !(disk_status(obj->fs->pdrv) & FAT_STA_NOINIT);
}

FatResult find_volume(const char** path, FatVolume** out, bool writing) {
    *out = nullptr;
    int v = parse_drive(path);
    if(v < 0) return FR_INVALID_DRIVE;
    FatVolume* fs = g_vol[v];
    if(!fs) return FR_NOT_ENABLED;
    *out = fs;
    // Mounting is lazy: a mounted volume is reused until the drive reports not-initialised, after
    // which its state is released and the volume is mounted again.
    if(fs->fs_type) {
        FatDiskStatus st = disk_status(fs->pdrv);
        if(!(st & FAT_STA_NOINIT)) {
            if(writing && (st & FAT_STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
        release(fs);
    }
    FatResult r = mount_volume(fs);
    // Write protection is checked after a fresh mount, so the volume stays mounted for reads even
    // when FR_WRITE_PROTECTED is returned.
    if(r == FR_OK && writing && (disk_status(fs->pdrv) & FAT_STA_PROTECT)) return FR_WRITE_PROTECTED;
    return r;
}

} // namespace fatlib

using namespace fatlib;

extern "C" void fat_set_time_source(uint32_t (*get_fattime)(void)) {
    g_time = get_fattime;
}

extern "C" int fat_volume_type(const FatVolume* fs) {
    return fs ? fs->fs_type : 0;
}

extern "C" FatResult fat_mount(FatVolume* fs, const char* path, uint8_t opt) {
    const char* p = path ? path : "";
    int v = parse_drive(&p);
    if(v < 0) return FR_INVALID_DRIVE;
    // Registering over a slot releases the previous volume first; passing a null fs only
    // unregisters.
    if(g_vol[v]) {
        release(g_vol[v]);
        g_vol[v] = nullptr;
    }
    if(!fs) return FR_OK;
    // Zeroing leaves fs_type at 0 and upcase null, so the first access mounts and release never
    // frees a stale pointer.
    memset(fs, 0, sizeof(*fs));
    fs->vol = (uint8_t)v;
    fs->pdrv = 0; // both volumes live on physical drive 0 (partitions 1 and 2)
    g_vol[v] = fs;
    // Only opt 1 mounts now; any other value defers mounting to the first call that uses the
    // volume.
    if(opt != 1) return FR_OK;
    FatVolume* f;
    // The path is parsed again because parse_drive advanced p past the drive prefix.
    p = path ? path : "";
    return find_volume(&p, &f, false);
}

extern "C" FatResult fat_unmount(const char* path) {
    return fat_mount(nullptr, path, 0);
}

extern "C" FatResult fat_getfree(const char* path, uint32_t* nclst, FatVolume** fatfs) {
    FatVolume* fs;
    const char* p = path ? path : "";
    FatResult r = find_volume(&p, &fs, false);
    if(r != FR_OK) return r;
    if(fatfs) *fatfs = fs;
    // The free count is recomputed when it is unknown or larger than the volume's cluster count.
    if(fs->free_clst == 0xFFFFFFFF || fs->free_clst > fs->n_fatent - 2) {
        if((r = count_free(fs)) != FR_OK) return r;
    }
    if(nclst) *nclst = fs->free_clst;
    return FR_OK;
}

namespace {
// Finds the label entry (or a free slot when want_free) in the root directory.
FatResult find_label(FatVolume* fs, FatObjId* root, DirIter* it, bool* found, bool want_free) {
    obj_root(fs, root);
    it->obj = root;
    FatResult r = dir_seek(fs, it, 0);
    if(r != FR_OK) return r;
    *found = false;
    bool ex = fs->fs_type == FAT_FS_EXFAT;
    for(;;) {
        uint8_t* e = dir_entry(fs, it, &r);
        if(!e) return r;
        // With want_free, the end marker is itself the free slot to use.
        if(e[0] == dirent::END) {
            if(want_free) return FR_OK;
            return FR_NO_FILE;
        }
        if(ex) {
            if(e[exent::TYPE] == exent::TYPE_LABEL) {
                *found = true;
                return FR_OK;
            }
            // exFAT entry types below IN_USE mark unused slots that can take the label.
            if(want_free && e[exent::TYPE] < exent::IN_USE) return FR_OK;
        } else {
            // A FAT label is a live, non-LFN entry with the volume-ID bit set and the directory
            // bit clear.
            if(e[dirent::NAME] != dirent::DELETED && e[dirent::ATTR] != lfnent::ATTR_LFN &&
               (e[dirent::ATTR] & (dirent::ATTR_VOLUME_ID | FAT_AM_DIR)) == dirent::ATTR_VOLUME_ID) {
                *found = true;
                return FR_OK;
            }
            if(want_free && e[dirent::NAME] == dirent::DELETED) return FR_OK;
        }
        r = dir_next(fs, it, want_free);
        // dir_next returns FR_NO_FILE when the root has no room for another entry, which is
        // reported as FR_DENIED.
        if(r == FR_NO_FILE && want_free) return FR_DENIED;
        if(r != FR_OK) return r;
    }
}
} // namespace

extern "C" FatResult fat_getlabel(const char* path, char* label, uint32_t* vsn) {
    FatVolume* fs;
    const char* p = path ? path : "";
    FatResult r = find_volume(&p, &fs, false);
    if(r != FR_OK) return r;
    if(label) {
        label[0] = 0;
        FatObjId root;
        DirIter it;
        bool found;
        r = find_label(fs, &root, &it, &found, false);
        // When no label entry exists, label stays an empty string and the call still succeeds.
        if(r == FR_OK && found) {
            uint8_t* e = dir_entry(fs, &it, &r);
            if(!e) return r;
            if(fs->fs_type == FAT_FS_EXFAT) {
                uint16_t w[exent::LABEL_CHARS + 1];
                // The stored length is clamped to LABEL_CHARS, so a damaged count cannot overrun
                // w.
                uint32_t n = e[exent::LABEL_LENGTH] > exent::LABEL_CHARS ? exent::LABEL_CHARS : e[exent::LABEL_LENGTH];
                for(uint32_t i = 0; i < n; i++) w[i] = ld16(e + exent::LABEL + 2 * i);
                utf16_to_cp437(w, n, label, 34);
            } else {
                uint32_t n = dirent::NAME_LENGTH;
                memcpy(label, e + dirent::NAME, dirent::NAME_LENGTH);
                // The escape byte in the first position stands for the DELETED byte value, which
                // is restored here.
                if((uint8_t)label[0] == dirent::E5_ESCAPE) label[0] = (char)dirent::DELETED;
                while(n > 0 && label[n - 1] == ' ') n--;
                label[n] = 0;
            }
        } else if(r != FR_OK && r != FR_NO_FILE) {
            return r;
        }
    }
    if(vsn) {
        const uint8_t* b = cache_get(fs, fs->volbase, &r);
        if(!b) return r;
        *vsn = ld32(b + (fs->fs_type == FAT_FS_EXFAT   ? exboot::SERIAL
                         : fs->fs_type == FAT_FS_FAT32 ? bpb::VOLUME_ID32
                                                       : bpb::VOLUME_ID));
    }
    return FR_OK;
}

extern "C" FatResult fat_setlabel(const char* label) {
    FatVolume* fs;
    const char* p = label ? label : "";
    // The label argument may carry a drive prefix; after find_volume, p points past it to the
    // label text itself.
    FatResult r = find_volume(&p, &fs, true);
    if(r != FR_OK) return r;
    uint8_t ent[DIR_ENTRY_SIZE];
    memset(ent, 0, sizeof(ent));
    uint32_t n = (uint32_t)strlen(p);
    while(n > 0 && p[n - 1] == ' ') n--;
    bool ex = fs->fs_type == FAT_FS_EXFAT;
    if(ex) {
        if(n > exent::LABEL_CHARS) return FR_INVALID_NAME;
        ent[exent::TYPE] = exent::TYPE_LABEL;
        ent[exent::LABEL_LENGTH] = (uint8_t)n;
        for(uint32_t i = 0; i < n; i++) {
            uint8_t c = (uint8_t)p[i];
            if(c < 0x20 || strchr("\"*/:<>?\\|", c)) return FR_INVALID_NAME;
            st16(ent + exent::LABEL + 2 * i, fat_cp437_to_unicode(c));
        }
    } else {
        memset(ent + dirent::NAME, ' ', dirent::NAME_LENGTH);
        if(n > dirent::NAME_LENGTH) return FR_INVALID_NAME;
        for(uint32_t i = 0; i < n; i++) {
            uint8_t c = (uint8_t)p[i];
            if(c < 0x20 || strchr("\"*+,./:;<=>?[\\]|", c) || c == 0x7F) return FR_INVALID_NAME;
            // FAT labels are stored upper-cased and padded with the spaces set above.
            ent[i] = cp437_upper(c);
        }
        // A first byte equal to the deleted marker is stored as the escape byte, so the entry does
        // not read as deleted.
        if(ent[dirent::NAME] == dirent::DELETED) ent[dirent::NAME] = dirent::E5_ESCAPE;
        ent[dirent::ATTR] = dirent::ATTR_VOLUME_ID;
        uint32_t t = get_fattime_now();
        st16(ent + dirent::WRITE_TIME, (uint16_t)t);
        st16(ent + dirent::WRITE_DATE, (uint16_t)(t >> 16));
    }
    FatObjId root;
    DirIter it;
    bool found;
    r = find_label(fs, &root, &it, &found, false);
    if(r != FR_OK && r != FR_NO_FILE) return r;
    if(found) {
        uint8_t* e = dir_entry(fs, &it, &r);
        if(!e) return r;
        // On FAT, removing the label marks the entry deleted; on exFAT, the entry stays with a
        // length of 0.
        if(n == 0 && !ex) {
            e[dirent::NAME] = dirent::DELETED;
        } else { // exFAT keeps its label entry in place, empty when there is no label
            memcpy(e, ent, DIR_ENTRY_SIZE);
        }
        dir_entry_dirty(fs, &it);
    } else if(n) {
        r = find_label(fs, &root, &it, &found, true);
        if(r != FR_OK) return r;
        uint8_t* e = dir_entry(fs, &it, &r);
        if(!e) return r;
        memcpy(e, ent, DIR_ENTRY_SIZE);
        dir_entry_dirty(fs, &it);
    }
    if(!ex) { // keep the boot sector's label field in step
        uint32_t off = fs->fs_type == FAT_FS_FAT32 ? bpb::VOLUME_LABEL32 : bpb::VOLUME_LABEL;
        for(uint64_t s : {fs->volbase, fs->volbase + bpb::BACKUP_BOOT_SECTOR32}) {
            // Only FAT32 has the backup boot sector, so the second pass runs only for FAT32.
            if(s == fs->volbase + bpb::BACKUP_BOOT_SECTOR32 && fs->fs_type != FAT_FS_FAT32) break;
            uint8_t* b = cache_get(fs, s, &r);
            if(!b) return r;
            // The label field is updated only in boot sectors that carry the extended boot
            // signature.
            if(b[off - bpb::BOOT_SIG_TO_LABEL] == bpb::EXTENDED_BOOT_SIG) {
                memcpy(b + off, n ? (const char*)ent : "NO NAME    ", bpb::LABEL_LENGTH);
                // The boot sector keeps the raw first byte rather than the directory escape.
                if(n && b[off] == dirent::E5_ESCAPE) b[off] = dirent::DELETED;
                cache_dirty(fs, s);
            }
        }
    }
    // Writes the cached directory and boot sector changes to the disk.
    return volume_sync(fs);
}
