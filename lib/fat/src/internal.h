// Internal declarations shared by the FAT library's source files.
#pragma once
#include <string.h>

#include "fat/fat.h"
#include "layout.h"

namespace fatlib {

constexpr uint32_t SS = 512;
constexpr uint32_t END_OF_CHAIN = 0; // fat_next(): no next cluster
constexpr uint32_t MAX_DIR_ENTRIES_FAT = 65536;
constexpr uint32_t MAX_DIR_BYTES_EXFAT = 256u * 1024 * 1024;

inline uint16_t ld16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t ld32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint64_t ld64(const uint8_t* p) {
    return (uint64_t)ld32(p) | ((uint64_t)ld32(p + 4) << 32);
}
inline void st16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void st32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
inline void st64(uint8_t* p, uint64_t v) {
    st32(p, (uint32_t)v);
    st32(p + 4, (uint32_t)(v >> 32));
}

// ---- disk layer (diskio.cpp)
FatDiskStatus disk_initialize(uint8_t pdrv);
FatDiskStatus disk_status(uint8_t pdrv);
FatResult disk_read(uint8_t pdrv, uint8_t* buf, uint64_t sector, uint32_t count);
FatResult disk_write(uint8_t pdrv, const uint8_t* buf, uint64_t sector, uint32_t count);
FatDiskResult disk_ioctl(uint8_t pdrv, uint8_t cmd, void* buf);

// ---- metadata cache (cache.cpp)
uint8_t* cache_get(FatVolume* fs, uint64_t sector, FatResult* res); // pointer valid until next cache call
void cache_dirty(FatVolume* fs, uint64_t sector);
// Writes every dirty sector: allocation state (bitmap, FAT) first, then the rest. Also the write
// barrier of the library: what was changed before a flush is on the disk before what follows it.
FatResult cache_flush(FatVolume* fs);
FatResult cache_write_sector(FatVolume* fs, uint64_t sector); // this sector now, if dirty (ordered)
// Makes sector first reach the disk before sector then (both cached): recorded on then's slot
// when it can be, else first is written now.
FatResult cache_order(FatVolume* fs, uint64_t first, uint64_t then);
void cache_invalidate(FatVolume* fs);
// Data transfers that keep the cache coherent.
FatResult data_read(FatVolume* fs, uint8_t* buf, uint64_t sector, uint32_t count);
FatResult data_write(FatVolume* fs, const uint8_t* buf, uint64_t sector, uint32_t count);
FatResult volume_sync(FatVolume* fs);

// ---- volumes (boot.cpp)
FatResult find_volume(const char** path, FatVolume** fs, bool writing);
bool obj_valid(const FatObjId* obj);
int path_volume(const char** path);      // volume number of a path (advances past "N:"), -1 bad
void volume_forget(int vol);             // drops a mounted volume (after mkfs/fdisk)
int check_boot_sector(const uint8_t* b); // 0 FAT, 1 exFAT, 2 other with 0x55AA, 3 nothing
uint32_t get_fattime_now();
inline uint64_t clust2sect(const FatVolume* fs, uint32_t c) {
    return fs->database + (uint64_t)(c - 2) * fs->csize;
}
inline uint32_t clust_bytes(const FatVolume* fs) {
    return fs->csize * SS;
}

// ---- FAT table (fat_table.cpp)
// Reads a FAT entry. Returns FR_OK with *next = 0 for end of chain, or the next cluster;
// FR_INT_ERR for free/bad/out-of-range links.
FatResult fat_next(FatVolume* fs, uint32_t clst, uint32_t* next);
FatResult fat_put(FatVolume* fs, uint32_t clst, uint32_t val); // val 0xFFFFFFFF = end of chain
FatResult fat_get_raw(FatVolume* fs, uint32_t clst, uint32_t* val);
// Next cluster of an object (handles exFAT contiguous objects).
FatResult obj_next(FatVolume* fs, const FatObjId* obj, uint32_t clst, uint32_t* next);
// Allocates one cluster after prev (0 = new chain). Returns FR_DENIED when full.
FatResult chain_stretch(FatVolume* fs, FatObjId* obj, uint32_t prev, uint32_t* newc);
// Frees the chain from clst (for contiguous exFAT objects: count clusters).
FatResult chain_remove(FatVolume* fs, const FatObjId* obj, uint32_t clst, uint32_t pclst);
// Checks an object's chain against its size before anything goes through it: the size fits in
// the cluster area, the chain holds the clusters the size needs, and it ends within the volume's
// cluster count (else it is a cycle). FR_INT_ERR when not. A chain that ends past the size is
// accepted: a cut during an append leaves exactly that, and the clusters past the size are
// lost clusters that fsck trims.
FatResult chain_check(FatVolume* fs, const FatObjId* obj);
FatResult count_free(FatVolume* fs);
bool is_cluster_ok(const FatVolume* fs, uint32_t c);

// ---- exFAT bitmap (exfat_bitmap.cpp)
FatResult bitmap_get(FatVolume* fs, uint32_t clst, bool* used);
FatResult bitmap_set(FatVolume* fs, uint32_t clst, uint32_t count, bool used);
FatResult bitmap_find_free(FatVolume* fs, uint32_t start, uint32_t* found);
FatResult bitmap_count_free(FatVolume* fs, uint32_t* nfree);

// ---- names (names.cpp, codepage.cpp)
uint16_t up_unicode(const FatVolume* fs, uint16_t c); // exFAT: volume table
uint8_t cp437_upper(uint8_t c);
uint8_t cp437_lower(uint8_t c); // the letter whose upper case c is, else c
// Splits the next path segment: copies up to 255 chars into seg, advances *path. Returns FR_INVALID_NAME.
FatResult next_segment(const char** path, char* seg, bool* last);
bool name_valid_lfn(const char* seg);
void seg_to_utf16(const char* seg, uint16_t* out, uint32_t* len);
void utf16_to_cp437(const uint16_t* in, uint32_t len, char* out, uint32_t outsz);
uint8_t lfn_checksum(const uint8_t* sfn);
uint16_t exfat_name_hash(const FatVolume* fs, const uint16_t* name, uint32_t len);
uint16_t exfat_set_checksum(const uint8_t* set, uint32_t nent);
// Builds the 8.3 basis name; returns flags: bit0 lossy (LFN needed), bit1 fits 8.3 exactly,
// bit2/3 NT lower-case base/extension.
uint8_t make_sfn_basis(const char* seg, uint8_t sfn[11]);
void sfn_add_tail(uint8_t sfn[11], uint32_t n);
void sfn_to_name(const uint8_t* ent, char* out);

// ---- directories (dir.cpp)
struct DirIter {
    FatObjId* obj; // directory object (sclust 0 on FAT12/16 = root region)
    uint32_t index;
    uint32_t clust;
    uint64_t sect;
};
FatResult dir_seek(FatVolume* fs, DirIter* it, uint32_t index);
FatResult dir_next(FatVolume* fs, DirIter* it, bool stretch); // FR_NO_FILE at end
uint8_t* dir_entry(FatVolume* fs, DirIter* it, FatResult* res);
void dir_entry_dirty(FatVolume* fs, DirIter* it);

struct Lookup {
    char seg[FAT_MAX_LFN + 1];
    uint16_t name[FAT_MAX_LFN + 1];
    uint32_t nlen;
};
// Found entry description.
struct Entry {
    uint32_t index;       // FAT: SFN entry index; exFAT: file entry index
    uint32_t first_index; // first entry of the set (LFN start)
    uint32_t count;       // entries in the set
    uint8_t attr;
    uint8_t nofat;
    uint32_t sclust;
    uint64_t size;
    uint64_t valid_size; // exFAT valid data length; = size on FAT
    uint32_t mtime;
    char name[FAT_MAX_LFN + 1];
    char altname[13];
};
// Reads the next visible entry at or after it->index. FR_NO_FILE at end.
FatResult dir_read_entry(FatVolume* fs, DirIter* it, Entry* e, bool want_label);
// Finds name in the directory. FR_NO_FILE when absent.
FatResult dir_find(FatVolume* fs, FatObjId* dir, const char* seg, Entry* e);
// Follows a path. On success dir holds the parent, e the object (e->name[0]==0 for the root).
FatResult follow_path(FatVolume* fs, const char* path, FatObjId* dir, Entry* e, char* lastseg);
// Finds the volume of a full path (for writing when `writing`) and follows the rest of it:
// the start of every path-taking call. FR_INVALID_NAME for a null path; otherwise the result of
// find_volume, then of follow_path (FR_NO_FILE leaves dir and lastseg ready for creating).
FatResult resolve_path(const char* path, bool writing, FatVolume** fs, FatObjId* dir, Entry* e, char* lastseg);
// Creates an entry set for seg in dir. Returns the entry description.
FatResult dir_register(FatVolume* fs, FatObjId* dir, const char* seg, uint8_t attr, uint32_t sclust, uint64_t size,
                       uint8_t nofat, Entry* e);
FatResult dir_remove(FatVolume* fs, FatObjId* dir, const Entry* e);
// Updates size/cluster/attr/time of an object's entry.
FatResult dir_update(FatVolume* fs, const FatObjId* obj, bool touch);
void obj_from_entry(FatVolume* fs, const FatObjId* dir, const Entry* e, FatObjId* obj);
void obj_root(FatVolume* fs, FatObjId* obj);
// Zeroes a new directory cluster on the disk; first (optional) is its first sector's content.
FatResult dir_clear_cluster(FatVolume* fs, uint32_t clst, const uint8_t* first);

} // namespace fatlib
