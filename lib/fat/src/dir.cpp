// Directory traversal, entry sets (FAT long names, exFAT file/stream/name sets), lookup and creation.
#include "internal.h"

namespace fatlib {

static bool is_ex(const FatVolume* fs) {
    return fs->fs_type == FAT_FS_EXFAT;
}
// A FAT12/FAT16 directory with no start cluster is the fixed root area, a run of sectors from
// rootbase with n_rootdir entries and no cluster chain; every other directory is walked through
// clusters.
static bool fixed_root(const FatVolume* fs, const FatObjId* o) {
    return o->sclust == 0 && (fs->fs_type == FAT_FS_FAT12 || fs->fs_type == FAT_FS_FAT16);
}

// On FAT32 and exFAT the root is a chain starting at dirbase; on FAT12/16 sclust stays 0, which
// fixed_root recognizes. has_entry stays 0, so dir_update leaves the root alone and dir_next never
// bounds it by a data length.
void obj_root(FatVolume* fs, FatObjId* obj) {
    memset(obj, 0, sizeof(*obj));
    obj->fs = fs;
    obj->id = fs->id;
    obj->attr = FAT_AM_DIR;
    obj->sclust = (fs->fs_type == FAT_FS_FAT32 || fs->fs_type == FAT_FS_EXFAT) ? fs->dirbase : 0;
}

// Besides the entry's own fields, records the parent directory (start cluster, nofat, size) and
// where the entry sits in it (index, count), which is all dir_update needs later to find and
// rewrite the entry.
void obj_from_entry(FatVolume* fs, const FatObjId* dir, const Entry* e, FatObjId* obj) {
    memset(obj, 0, sizeof(*obj));
    obj->fs = fs;
    obj->id = fs->id;
    obj->attr = e->attr;
    obj->nofat = e->nofat;
    obj->sclust = e->sclust;
    obj->size = e->size;
    // The valid length never exceeds the size, e.g. valid 5000 with size 4096 gives 4096.
    obj->valid_size = e->valid_size < e->size ? e->valid_size : e->size;
    obj->has_entry = 1;
    obj->p_sclust = dir->sclust;
    obj->p_nofat = dir->nofat;
    obj->p_size = dir->size;
    obj->p_index = e->index;
    obj->p_count = e->count;
}

// Places the iterator on entry index by following the chain one cluster per clust_bytes of offset;
// for example, with 4 sectors of 16 entries per cluster, index 70 lies in the second cluster (70 /
// 64 = 1), in that cluster's first sector.
FatResult dir_seek(FatVolume* fs, DirIter* it, uint32_t index) {
    FatObjId* o = it->obj;
    it->index = index;
    uint64_t ofs = (uint64_t)index * DIR_ENTRY_SIZE;
    if(fixed_root(fs, o)) {
        if(index >= fs->n_rootdir) return FR_INT_ERR;
        it->clust = 0;
        it->sect = fs->rootbase + ofs / SS;
        return FR_OK;
    }
    if(!is_cluster_ok(fs, o->sclust)) return FR_INT_ERR;
    if(is_ex(fs) ? ofs >= MAX_DIR_BYTES_EXFAT : index >= MAX_DIR_ENTRIES_FAT) return FR_INT_ERR;
    // A directory can need no more clusters than the volume has, so a larger offset is refused
    // before the chain walk rather than looping on a cyclic chain.
    if(ofs / clust_bytes(fs) >= fs->n_fatent - 2) return FR_INT_ERR;
    uint32_t c = o->sclust;
    for(uint64_t k = ofs / clust_bytes(fs); k > 0; k--) {
        uint32_t nx = 0;
        FatResult r = obj_next(fs, o, c, &nx);
        if(r != FR_OK) return r;
        // The chain ended before reaching the index.
        if(!nx) return FR_INT_ERR;
        c = nx;
    }
    it->clust = c;
    it->sect = clust2sect(fs, c) + (ofs % clust_bytes(fs)) / SS;
    return FR_OK;
}

// Zero-fills all csize sectors of a cluster, optionally putting first in its first sector;
// data_write drops any cached copy of those sectors so the cache cannot later write old contents
// over them.
FatResult dir_clear_cluster(FatVolume* fs, uint32_t clst, const uint8_t* first) {
    static const uint8_t zero[SS * 8] = {};
    uint64_t s = clust2sect(fs, clst);
    uint32_t i = 0;
    if(first) {
        FatResult r = data_write(fs, first, s, 1);
        if(r != FR_OK) return r;
        i = 1;
    }
    // Writes in batches of at most 8 sectors, the size of zero; with first given and csize 20 the
    // batches are sectors 1..8, 9..16 and 17..19.
    for(; i < fs->csize; i += 8) {
        uint32_t n = fs->csize - i < 8 ? fs->csize - i : 8;
        FatResult r = data_write(fs, zero, s + i, n);
        if(r != FR_OK) return r;
    }
    return FR_OK;
}

// Moves to the next entry, crossing sector and cluster boundaries. At the end, without stretch it
// returns FR_NO_FILE; with stretch it appends a zeroed cluster, and hard limits give FR_DENIED so
// callers report a full directory.
FatResult dir_next(FatVolume* fs, DirIter* it, bool stretch) {
    FatObjId* o = it->obj;
    uint32_t idx = it->index + 1;
    uint64_t ofs = (uint64_t)idx * DIR_ENTRY_SIZE;
    if(is_ex(fs) ? ofs >= MAX_DIR_BYTES_EXFAT : idx >= MAX_DIR_ENTRIES_FAT) return stretch ? FR_DENIED : FR_NO_FILE;
    // A directory never spans more clusters than the volume has: past that its chain is a cycle.
    if(!fixed_root(fs, o) && ofs / clust_bytes(fs) >= fs->n_fatent - 2) return stretch ? FR_DENIED : FR_INT_ERR;
    // An exFAT directory ends at its data length (the root has none), whatever its chain says.
    const bool past_size = is_ex(fs) && o->has_entry && ofs >= o->size;
    if(past_size && !stretch) return FR_NO_FILE;
    // Only an index that begins a new sector changes the position; otherwise the iterator stays on
    // its sector.
    if(ofs % SS == 0) {
        if(fixed_root(fs, o)) {
            if(idx >= fs->n_rootdir) return stretch ? FR_DENIED : FR_NO_FILE;
            it->sect++;
        } else if((ofs / SS) % fs->csize == 0) {
            uint32_t nx = 0;
            // Past an exFAT data length the chain is not consulted at all, so nx stays 0 and a
            // stretching call appends a new cluster after it->clust.
            FatResult r = past_size ? FR_OK : obj_next(fs, o, it->clust, &nx);
            if(r != FR_OK) return r;
            if(!nx) {
                if(!stretch) return FR_NO_FILE;
                if((r = chain_stretch(fs, o, it->clust, &nx)) != FR_OK) return r;
                // Zeroing makes the new entries read as end of directory.
                if((r = dir_clear_cluster(fs, nx, nullptr)) != FR_OK) return r;
                if(is_ex(fs)) {
                    // exFAT directories carry a data length, grown by one cluster and written back
                    // to the parent's entry set; FAT directories record none.
                    o->size += clust_bytes(fs);
                    if(o->has_entry && (r = dir_update(fs, o, false)) != FR_OK) return r;
                }
            }
            it->clust = nx;
            it->sect = clust2sect(fs, nx);
        } else {
            it->sect++;
        }
    }
    // The index changes only on success, so on any error the iterator still names the previous
    // entry.
    it->index = idx;
    return FR_OK;
}

// Points into the cached sector; a later cache_get may reuse that slot, so the pointer must not be
// kept across other cache reads, and changes need dir_entry_dirty.
uint8_t* dir_entry(FatVolume* fs, DirIter* it, FatResult* res) {
    uint8_t* p = cache_get(fs, it->sect, res);
    return p ? p + (it->index * DIR_ENTRY_SIZE) % SS : nullptr;
}

// Marks the iterator's sector dirty in the cache; nothing reaches the disk until the slot is
// flushed or evicted.
void dir_entry_dirty(FatVolume* fs, DirIter* it) {
    cache_dirty(fs, it->sect);
}

// Offsets of the 13 UTF-16 name characters in a long-name entry.
static const uint8_t kLfnOfs[lfnent::CHARS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Scans from the iterator to the next short entry, collecting the long-name entries before it;
// returns with the iterator on that short entry, and FR_NO_FILE at the end marker.
static FatResult read_fat_entry(FatVolume* fs, DirIter* it, Entry* e) {
    uint16_t lfn[FAT_MAX_LFN + 14];
    uint8_t ord = 0, sum = 0;
    uint32_t first = it->index;
    FatResult r;
    for(;;) {
        uint8_t* p = dir_entry(fs, it, &r);
        if(!p) return r;
        // Masking the attribute byte with 0x3F lets the long-name attribute be matched regardless
        // of the top two bits.
        uint8_t c = p[dirent::NAME], attr = p[dirent::ATTR] & 0x3F;
        if(c == dirent::END) return FR_NO_FILE;
        // Deleted and dot entries break any long-name sequence in progress.
        if(c == dirent::DELETED || c == '.') {
            ord = 0;
        } else if(attr == lfnent::ATTR_LFN) {
            uint8_t o = c & lfnent::ORDER_MASK;
            // A sequence starts at an entry flagged LAST with order 1..20; the buffer is cleared
            // so characters from an abandoned sequence cannot leak into this one.
            if((c & lfnent::LAST) && o >= 1 && o <= 20) {
                ord = o;
                sum = p[lfnent::CHECKSUM];
                first = it->index;
                for(auto& w : lfn) w = 0;
            } else if(ord > 1 && o == ord - 1 && p[lfnent::CHECKSUM] == sum && !(c & lfnent::LAST)) {
                ord = o;
            } else {
                ord = 0;
            }
            if(ord) {
                // Order ord holds characters (ord - 1) * 13 onward, so order 2 fills slots 13..25.
                for(int j = 0; j < lfnent::CHARS; j++) lfn[(ord - 1) * lfnent::CHARS + j] = ld16(p + kLfnOfs[j]);
            }
        } else if(!(attr & dirent::ATTR_VOLUME_ID)) { // short entry (skip volume labels)
            e->name[0] = 0;
            sfn_to_name(p, e->altname);
            // The long name is used only when the sequence reached order 1 and its checksum
            // matches this short entry; otherwise the long-name entries are ignored.
            if(ord == 1 && sum == lfn_checksum(p)) {
                uint32_t n = 0;
                while(n < FAT_MAX_LFN + 13 && lfn[n] && lfn[n] != 0xFFFF) n++;
                if(n > 0 && n <= FAT_MAX_LFN) utf16_to_cp437(lfn, n, e->name, sizeof(e->name));
            }
            if(!e->name[0]) {
                // Without a long name the set is just the short entry, so count is 1 and stray
                // long-name entries are not removed along with it.
                first = it->index;
                strcpy(e->name, e->altname);
            }
            // alternative name without NT lower-case flags
            uint8_t tmp[DIR_ENTRY_SIZE];
            // The short name is rebuilt from a copy with NT_CASE cleared, so altname holds the
            // upper-case 8.3 form while name above kept the case flags.
            memcpy(tmp, p, DIR_ENTRY_SIZE);
            tmp[dirent::NT_CASE] = 0;
            sfn_to_name(tmp, e->altname);
            e->index = it->index;
            e->first_index = first;
            e->count = it->index - first + 1;
            // Mask 0x37 keeps the read-only, hidden, system, directory and archive bits and drops
            // the volume-label bit.
            e->attr = p[dirent::ATTR] & 0x37;
            e->nofat = 0;
            // The high cluster word is used only on FAT32.
            e->sclust = ld16(p + dirent::CLUSTER_LO) |
                        (fs->fs_type == FAT_FS_FAT32 ? (uint32_t)ld16(p + dirent::CLUSTER_HI) << 16 : 0);
            e->size = (e->attr & FAT_AM_DIR) ? 0 : ld32(p + dirent::FILE_SIZE);
            e->valid_size = e->size;
            e->mtime = ((uint32_t)ld16(p + dirent::WRITE_DATE) << 16) | ld16(p + dirent::WRITE_TIME);
            return FR_OK;
        } else {
            ord = 0;
        }
        r = dir_next(fs, it, false);
        if(r != FR_OK) return r;
    }
}

// Reads the next valid exFAT set: a file entry with 2..18 secondaries, the first secondary a
// stream entry, all in use, and a matching set checksum. Anything else is skipped and scanning
// continues from where the iterator stands.
static FatResult read_exfat_entry(FatVolume* fs, DirIter* it, Entry* e) {
    // Room for a file entry plus the maximum of 18 secondaries.
    uint8_t set[19 * DIR_ENTRY_SIZE];
    FatResult r;
    for(;;) {
        uint8_t* p = dir_entry(fs, it, &r);
        if(!p) return r;
        // Type 0 marks the end of the directory.
        if(p[exent::TYPE] == 0) return FR_NO_FILE;
        if(p[exent::TYPE] == exent::TYPE_FILE && p[exent::SECONDARY_COUNT] >= 2 && p[exent::SECONDARY_COUNT] <= 18) {
            uint32_t n = p[exent::SECONDARY_COUNT] + 1u;
            uint32_t start = it->index;
            memcpy(set, p, DIR_ENTRY_SIZE);
            bool ok = true;
            for(uint32_t i = 1; i < n; i++) {
                if((r = dir_next(fs, it, false)) != FR_OK) return r;
                if(!(p = dir_entry(fs, it, &r))) return r;
                memcpy(set + DIR_ENTRY_SIZE * i, p, DIR_ENTRY_SIZE);
                if(!(p[exent::TYPE] & exent::IN_USE) || (i == 1 && p[exent::TYPE] != exent::TYPE_STREAM)) {
                    ok = false;
                    break;
                }
            }
            if(ok && ld16(set + exent::SET_CHECKSUM) == exfat_set_checksum(set, n)) {
                uint32_t nlen = set[exent::STREAM + exent::NAME_LENGTH];
                // The name must fit into the n - 2 name entries present, one per NAME_CHARS
                // characters rounded up.
                if(nlen >= 1 && (nlen + exent::NAME_CHARS - 1) / exent::NAME_CHARS <= n - 2) {
                    uint16_t name[FAT_MAX_LFN + 1];
                    for(uint32_t i = 0; i < nlen; i++) {
                        const uint8_t* ne = set + exent::FIRST_NAME + DIR_ENTRY_SIZE * (i / exent::NAME_CHARS);
                        name[i] = ld16(ne + exent::NAME + 2 * (i % exent::NAME_CHARS));
                    }
                    utf16_to_cp437(name, nlen, e->name, sizeof(e->name));
                    e->altname[0] = 0;
                    // On exFAT both index and first_index point at the file entry, the start of
                    // the set.
                    e->index = start;
                    e->first_index = start;
                    e->count = n;
                    e->attr = (uint8_t)(ld16(set + exent::ATTRIBUTES) & 0x37);
                    e->nofat = (set[exent::STREAM + exent::FLAGS] & exent::FLAG_NO_FAT_CHAIN) ? 1 : 0;
                    e->sclust = ld32(set + exent::STREAM + exent::FIRST_CLUSTER);
                    e->size = ld64(set + exent::STREAM + exent::DATA_LENGTH);
                    // Stored as read; obj_from_entry clamps it to the size.
                    e->valid_size = ld64(set + exent::STREAM + exent::VALID_DATA_LENGTH);
                    e->mtime = ld32(set + exent::MODIFY_TIMESTAMP);
                    return FR_OK;
                }
            }
        }
        r = dir_next(fs, it, false);
        if(r != FR_OK) return r;
    }
}

// Dispatches on volume type; on return the iterator sits on the entry just read, so dir_next moves
// past it.
FatResult dir_read_entry(FatVolume* fs, DirIter* it, Entry* e, bool) {
    return is_ex(fs) ? read_exfat_entry(fs, it, e) : read_fat_entry(fs, it, e);
}

// Case-insensitive comparison: each code page 437 byte goes to Unicode and then through
// up_unicode; the names match only if they also end together.
static bool name_eq(const FatVolume* fs, const char* a, const char* b) {
    for(;; a++, b++) {
        if(!*a || !*b) return *a == *b;
        uint16_t x = up_unicode(fs, fat_cp437_to_unicode((uint8_t)*a));
        uint16_t y = up_unicode(fs, fat_cp437_to_unicode((uint8_t)*b));
        if(x != y) return false;
    }
}

// Linear search from index 0 matching either the long name or the alternative short name;
// FR_NO_FILE when the end of the directory is reached.
FatResult dir_find(FatVolume* fs, FatObjId* dir, const char* seg, Entry* e) {
    DirIter it{dir, 0, 0, 0};
    FatResult r = dir_seek(fs, &it, 0);
    if(r != FR_OK) return r;
    for(;;) {
        r = dir_read_entry(fs, &it, e, false);
        if(r != FR_OK) return r;
        if(name_eq(fs, e->name, seg) || (e->altname[0] && name_eq(fs, e->altname, seg))) return FR_OK;
        r = dir_next(fs, &it, false);
        if(r != FR_OK) return r;
    }
}

FatResult resolve_path(const char* path, bool writing, FatVolume** fs, FatObjId* dir, Entry* e, char* lastseg) {
    if(!path) return FR_INVALID_NAME;
    // find_volume consumes any volume prefix from path and picks the volume; writing is passed on
    // to it.
    FatResult r = find_volume(&path, fs, writing);
    if(r != FR_OK) return r;
    return follow_path(*fs, path, dir, e, lastseg);
}

// Leaves dir as the folder holding the last segment, e as its entry and lastseg as its name. An
// empty path gives the root with a synthetic directory entry; FR_NO_FILE means only the last
// segment is missing, so dir is where it can be created.
FatResult follow_path(FatVolume* fs, const char* path, FatObjId* dir, Entry* e, char* lastseg) {
    obj_root(fs, dir);
    memset(e, 0, sizeof(*e));
    e->attr = FAT_AM_DIR;
    lastseg[0] = 0;
    while(*path == '/' || *path == '\\') path++;
    if(!*path) return FR_OK;
    char seg[FAT_MAX_LFN + 1];
    // Clusters of the folders on the way down: a folder entry that leads back to one of them
    // (a damaged card) would make the path, and every walk over it, go round for ever.
    constexpr uint32_t kAncestors = 32;
    uint32_t ancestors[kAncestors];
    uint32_t depth = 0;
    for(;;) {
        // A ring of 32 slots: beyond 32 levels the oldest are overwritten, so the check covers the
        // 32 most recent folders.
        ancestors[depth++ % kAncestors] = dir->sclust;
        bool last;
        FatResult r = next_segment(&path, seg, &last);
        if(r != FR_OK) return r;
        if(!name_valid_lfn(seg)) return FR_INVALID_NAME;
        strcpy(lastseg, seg);
        r = dir_find(fs, dir, seg, e);
        // A missing middle segment is FR_NO_PATH, a missing last one FR_NO_FILE.
        if(r == FR_NO_FILE) return last ? FR_NO_FILE : FR_NO_PATH;
        if(r != FR_OK) return r;
        if(last) return FR_OK;
        if(!(e->attr & FAT_AM_DIR)) return FR_NO_PATH;
        FatObjId sub;
        obj_from_entry(fs, dir, e, &sub);
        // Only "." and ".." (never reached by name) may point at the root or have no cluster.
        if(!is_cluster_ok(fs, sub.sclust)) return FR_INT_ERR;
        // Folder start clusters on the current path are compared against the next one.
        for(uint32_t i = 0; i < depth && i < kAncestors; i++)
            if(ancestors[i] == sub.sclust) return FR_INT_ERR;
        *dir = sub;
    }
}

// Finds n consecutive free entries; returns the first index. A set that fits in one sector is
// placed within one, so creating, updating and removing it is a single sector write that a cut
// cannot tear. *end_mark is the first end-of-directory entry before the run (else the run's
// start): entries from there to the run must stop marking the end, or the set would not be seen.
static FatResult find_free_run(FatVolume* fs, FatObjId* dir, uint32_t n, uint32_t* first, uint32_t* end_mark) {
    // Entries per sector.
    constexpr uint32_t per_sector = SS / DIR_ENTRY_SIZE;
    DirIter it{dir, 0, 0, 0};
    FatResult r = dir_seek(fs, &it, 0);
    if(r != FR_OK) return r;
    uint32_t run = 0;
    *end_mark = UINT32_MAX;
    for(;;) {
        uint8_t* p = dir_entry(fs, &it, &r);
        if(!p) return r;
        bool freeent = is_ex(fs) ? !(p[exent::TYPE] & exent::IN_USE)
                                 : (p[dirent::NAME] == dirent::END || p[dirent::NAME] == dirent::DELETED);
        // Sets that fit in a sector restart their run at every sector boundary; with 16 per sector
        // and n = 3, free entries 14, 15, 16, 17, 18 yield first = 16.
        if(n <= per_sector && it.index % per_sector == 0) run = 0;
        if(freeent) {
            if(!run) *first = it.index;
            if(p[0] == 0 && *end_mark == UINT32_MAX) *end_mark = it.index; // end of directory, on both types
            if(++run == n) {
                // With no end marker before the run, end_mark becomes first and dir_register has
                // nothing to pad.
                if(*end_mark > *first) *end_mark = *first;
                return FR_OK;
            }
        } else {
            run = 0;
        }
        // Stretching grows a full directory by a cluster; an end without room is reported as
        // FR_DENIED.
        r = dir_next(fs, &it, true);
        if(r == FR_NO_FILE) return FR_DENIED;
        if(r != FR_OK) return r;
    }
}

// Copies n entries from ents into the cached sectors from index first onward and marks each dirty;
// running out of directory means the caller's index was wrong, hence FR_INT_ERR.
static FatResult write_entries(FatVolume* fs, FatObjId* dir, uint32_t first, const uint8_t* ents, uint32_t n) {
    DirIter it{dir, 0, 0, 0};
    FatResult r = dir_seek(fs, &it, first);
    if(r != FR_OK) return r;
    for(uint32_t i = 0; i < n; i++) {
        if(i && (r = dir_next(fs, &it, false)) != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
        uint8_t* p = dir_entry(fs, &it, &r);
        if(!p) return r;
        memcpy(p, ents + DIR_ENTRY_SIZE * i, DIR_ENTRY_SIZE);
        dir_entry_dirty(fs, &it);
    }
    return FR_OK;
}

// Reads n consecutive entries into ents, the counterpart of write_entries.
static FatResult read_entries(FatVolume* fs, FatObjId* dir, uint32_t first, uint8_t* ents, uint32_t n) {
    DirIter it{dir, 0, 0, 0};
    FatResult r = dir_seek(fs, &it, first);
    if(r != FR_OK) return r;
    for(uint32_t i = 0; i < n; i++) {
        if(i && (r = dir_next(fs, &it, false)) != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
        uint8_t* p = dir_entry(fs, &it, &r);
        if(!p) return r;
        memcpy(ents + DIR_ENTRY_SIZE * i, p, DIR_ENTRY_SIZE);
    }
    return FR_OK;
}

// True when an entry with this short name exists.
static FatResult sfn_exists(FatVolume* fs, FatObjId* dir, const uint8_t* sfn, bool* exists) {
    // Scans live short entries up to the end marker, comparing all 11 name bytes exactly; deleted
    // and long-name entries are skipped.
    DirIter it{dir, 0, 0, 0};
    FatResult r = dir_seek(fs, &it, 0);
    if(r != FR_OK) return r;
    *exists = false;
    for(;;) {
        uint8_t* p = dir_entry(fs, &it, &r);
        if(!p) return r;
        if(p[dirent::NAME] == dirent::END) return FR_OK;
        if(p[dirent::NAME] != dirent::DELETED && p[dirent::ATTR] != lfnent::ATTR_LFN &&
           !memcmp(p + dirent::NAME, sfn, dirent::NAME_LENGTH)) {
            *exists = true;
            return FR_OK;
        }
        r = dir_next(fs, &it, false);
        if(r == FR_NO_FILE) return FR_OK;
        if(r != FR_OK) return r;
    }
}

// Builds the whole entry set in ents, finds a free run for it, turns end markers before the run
// into deleted entries, then writes the set; all of it goes through the cache. e is filled as
// read_*_entry would.
FatResult dir_register(FatVolume* fs, FatObjId* dir, const char* seg, uint8_t attr, uint32_t sclust, uint64_t size,
                       uint8_t nofat, Entry* e) {
    uint16_t name[FAT_MAX_LFN + 1];
    uint32_t len;
    seg_to_utf16(seg, name, &len);
    uint32_t t = get_fattime_now();
    // Room for up to 20 long-name entries plus the short entry.
    uint8_t ents[21 * DIR_ENTRY_SIZE];
    memset(ents, 0, sizeof(ents));
    uint32_t n, first, end_mark;
    FatResult r;
    if(is_ex(fs)) {
        uint32_t nn = (len + exent::NAME_CHARS - 1) / exent::NAME_CHARS;
        n = 2 + nn;
        uint8_t* f = ents;
        f[exent::TYPE] = exent::TYPE_FILE;
        f[exent::SECONDARY_COUNT] = (uint8_t)(n - 1);
        st16(f + exent::ATTRIBUTES, attr);
        st32(f + exent::CREATE_TIMESTAMP, t);
        st32(f + exent::MODIFY_TIMESTAMP, t);
        st32(f + exent::ACCESS_TIMESTAMP, t);
        uint8_t* s = ents + exent::STREAM;
        s[exent::TYPE] = exent::TYPE_STREAM;
        s[exent::FLAGS] = (uint8_t)(exent::FLAG_ALLOCATION_POSSIBLE | (nofat ? exent::FLAG_NO_FAT_CHAIN : 0));
        s[exent::NAME_LENGTH] = (uint8_t)len;
        st16(s + exent::NAME_HASH, exfat_name_hash(fs, name, len));
        st64(s + exent::VALID_DATA_LENGTH, size);
        st32(s + exent::FIRST_CLUSTER, sclust);
        st64(s + exent::DATA_LENGTH, size);
        for(uint32_t i = 0; i < nn; i++) {
            uint8_t* ne = ents + exent::FIRST_NAME + DIR_ENTRY_SIZE * i;
            ne[exent::TYPE] = exent::TYPE_NAME;
            for(uint32_t j = 0; j < exent::NAME_CHARS && i * exent::NAME_CHARS + j < len; j++)
                st16(ne + exent::NAME + 2 * j, name[i * exent::NAME_CHARS + j]);
        }
        // The checksum covers the whole set, so it is computed after every field is filled.
        st16(f + exent::SET_CHECKSUM, exfat_set_checksum(ents, n));
        if((r = find_free_run(fs, dir, n, &first, &end_mark)) != FR_OK) return r;
    } else {
        uint8_t sfn[11];
        uint8_t flags = make_sfn_basis(seg, sfn);
        // When make_sfn_basis sets bit 2 the name is stored as a short entry alone; otherwise a
        // long-name set and a unique short alias are built.
        bool lfn = !(flags & 2);
        if(lfn) {
            uint8_t basis[11];
            memcpy(basis, sfn, 11);
            uint32_t h = 0;
            for(uint32_t i = 0; i < len; i++) h = h * 31 + name[i];
            bool exists = true;
            // Tries 1..4 add tails ~1..~4 to the basis; from try 5 the first up to two basis
            // characters are followed by four hex digits of a name hash and a tail ~1..~9, the
            // hash shifting by 0x9E37 every nine tries (try 14: k = 9, hash + 0x9E37, tail ~1).
            // After 100 taken names the call fails.
            for(uint32_t tries = 1; tries <= 100 && exists; tries++) {
                memcpy(sfn, basis, 11);
                if(tries <= 4) {
                    sfn_add_tail(sfn, tries);
                } else { // Windows style: two characters, four hex digits of a hash, ~1..~9
                    uint32_t k = tries - 5;
                    uint16_t hh = (uint16_t)(h + (k / 9) * 0x9E37u);
                    int keep = 0;
                    while(keep < 2 && basis[keep] != ' ') keep++;
                    static const char hex[] = "0123456789ABCDEF";
                    for(int i = 0; i < 4; i++) sfn[keep + i] = (uint8_t)hex[(hh >> (12 - 4 * i)) & 15];
                    for(int i = keep + 4; i < 8; i++) sfn[i] = ' ';
                    sfn_add_tail(sfn, k % 9 + 1);
                }
                if((r = sfn_exists(fs, dir, sfn, &exists)) != FR_OK) return r;
            }
            if(exists) return FR_DENIED;
        }
        // One long-name entry per 13 characters: a 20-character name takes 2, so n = 3.
        uint32_t nl = lfn ? (len + lfnent::CHARS - 1) / lfnent::CHARS : 0;
        n = nl + 1;
        uint8_t sum = lfn_checksum(sfn);
        for(uint32_t k = 0; k < nl; k++) {
            uint32_t ord = nl - k; // entries are stored last part first
            uint8_t* p = ents + DIR_ENTRY_SIZE * k;
            p[lfnent::ORDER] = (uint8_t)(ord | (k == 0 ? lfnent::LAST : 0));
            p[lfnent::ATTR] = lfnent::ATTR_LFN;
            p[lfnent::CHECKSUM] = sum;
            for(uint32_t j = 0; j < lfnent::CHARS; j++) {
                uint32_t ci = (ord - 1) * lfnent::CHARS + j;
                // After the name comes one 0 terminator and then 0xFFFF padding: for len 20 and
                // order 2, slot 7 holds 0 and slots 8..12 hold 0xFFFF.
                uint16_t w = ci < len ? name[ci] : ci == len ? 0 : 0xFFFF;
                st16(p + kLfnOfs[j], w);
            }
        }
        uint8_t* p = ents + DIR_ENTRY_SIZE * nl;
        memcpy(p + dirent::NAME, sfn, dirent::NAME_LENGTH);
        p[dirent::ATTR] = attr;
        // Lower-case flags are set only for names stored as a short entry alone.
        p[dirent::NT_CASE] =
            lfn ? 0 : (uint8_t)(((flags & 4) ? dirent::NT_LOWER_BASE : 0) | ((flags & 8) ? dirent::NT_LOWER_EXT : 0));
        st16(p + dirent::CREATE_TIME, (uint16_t)t);
        st16(p + dirent::CREATE_DATE, (uint16_t)(t >> 16));
        st16(p + dirent::ACCESS_DATE, (uint16_t)(t >> 16));
        // The high cluster word is written only on FAT32.
        st16(p + dirent::CLUSTER_HI, fs->fs_type == FAT_FS_FAT32 ? (uint16_t)(sclust >> 16) : 0);
        st16(p + dirent::WRITE_TIME, (uint16_t)t);
        st16(p + dirent::WRITE_DATE, (uint16_t)(t >> 16));
        st16(p + dirent::CLUSTER_LO, (uint16_t)sclust);
        st32(p + dirent::FILE_SIZE, (uint32_t)size);
        if((r = find_free_run(fs, dir, n, &first, &end_mark)) != FR_OK) return r;
        sfn_to_name(p, e->altname);
    }
    while(end_mark < first) { // unused entries that no longer end the directory
        uint8_t pad[SS];
        memset(pad, 0, sizeof(pad));
        // Up to a sector's worth of entries per write: end_mark 5 and first 40 with 16 per sector
        // write 16, 16 and 3 entries.
        uint32_t k = first - end_mark < SS / DIR_ENTRY_SIZE ? first - end_mark : SS / DIR_ENTRY_SIZE;
        // Unused, not the end: a deleted entry (on exFAT a file entry without its in-use bit).
        for(uint32_t i = 0; i < k; i++)
            pad[DIR_ENTRY_SIZE * i] = is_ex(fs) ? (uint8_t)(exent::TYPE_FILE & ~exent::IN_USE) : dirent::DELETED;
        if((r = write_entries(fs, dir, end_mark, pad, k)) != FR_OK) return r;
        end_mark += k;
    }
    if((r = write_entries(fs, dir, first, ents, n)) != FR_OK) return r;
    strncpy(e->name, seg, FAT_MAX_LFN);
    e->name[FAT_MAX_LFN] = 0;
    e->first_index = first;
    e->count = n;
    // The index follows the readers: the short entry, last in a FAT set, or the file entry, first
    // in an exFAT set.
    e->index = is_ex(fs) ? first : first + n - 1;
    e->attr = attr;
    e->nofat = nofat;
    e->sclust = sclust;
    e->size = size;
    e->valid_size = size;
    e->mtime = t;
    return FR_OK;
}

// Marks every entry of the set unused: exFAT clears the in-use bit, FAT writes the deleted marker
// into the name's first byte. The object's clusters are left as they are.
FatResult dir_remove(FatVolume* fs, FatObjId* dir, const Entry* e) {
    DirIter it{dir, 0, 0, 0};
    FatResult r = dir_seek(fs, &it, e->first_index);
    if(r != FR_OK) return r;
    for(uint32_t i = 0; i < e->count; i++) {
        if(i && (r = dir_next(fs, &it, false)) != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
        uint8_t* p = dir_entry(fs, &it, &r);
        if(!p) return r;
        if(is_ex(fs))
            p[exent::TYPE] &= (uint8_t)~exent::IN_USE;
        else
            p[dirent::NAME] = dirent::DELETED;
        dir_entry_dirty(fs, &it);
    }
    return FR_OK;
}

// Rewrites obj's entry in its parent, rebuilt from the p_* fields, with the current attributes,
// start cluster and size; touch also refreshes the timestamps. The exFAT set is re-read whole so
// its checksum can be recomputed.
FatResult dir_update(FatVolume* fs, const FatObjId* obj, bool touch) {
    if(!obj->has_entry) return FR_OK;
    FatObjId parent;
    memset(&parent, 0, sizeof(parent));
    parent.fs = fs;
    parent.id = fs->id;
    parent.sclust = obj->p_sclust;
    parent.nofat = obj->p_nofat;
    parent.size = obj->p_size;
    parent.attr = FAT_AM_DIR;
    uint32_t t = get_fattime_now();
    FatResult r;
    if(is_ex(fs)) {
        uint8_t set[19 * DIR_ENTRY_SIZE];
        uint32_t n = obj->p_count;
        // Same bounds as the reader: a file entry plus 2..18 secondaries.
        if(n < 3 || n > 19) return FR_INT_ERR;
        if((r = read_entries(fs, &parent, obj->p_index, set, n)) != FR_OK) return r;
        if(set[exent::TYPE] != exent::TYPE_FILE || set[exent::STREAM + exent::TYPE] != exent::TYPE_STREAM)
            return FR_INT_ERR;
        // Attribute bits outside 0x37 keep their stored value.
        st16(set + exent::ATTRIBUTES, (uint16_t)((ld16(set + exent::ATTRIBUTES) & ~0x37u) | obj->attr));
        if(touch) {
            st32(set + exent::MODIFY_TIMESTAMP, t);
            st32(set + exent::ACCESS_TIMESTAMP, t);
            set[exent::MODIFY_10MS] = 0;
        }
        set[exent::STREAM + exent::FLAGS] =
            (uint8_t)(exent::FLAG_ALLOCATION_POSSIBLE | (obj->nofat && obj->sclust ? exent::FLAG_NO_FAT_CHAIN : 0));
        st64(set + exent::STREAM + exent::VALID_DATA_LENGTH, obj->size);
        st32(set + exent::STREAM + exent::FIRST_CLUSTER, obj->sclust);
        st64(set + exent::STREAM + exent::DATA_LENGTH, obj->size);
        st16(set + exent::SET_CHECKSUM, exfat_set_checksum(set, n));
        return write_entries(fs, &parent, obj->p_index, set, n);
    }
    DirIter it{&parent, 0, 0, 0};
    if((r = dir_seek(fs, &it, obj->p_index)) != FR_OK) return r;
    uint8_t* p = dir_entry(fs, &it, &r);
    if(!p) return r;
    // The slot must still hold a live short entry.
    if(p[dirent::NAME] == dirent::END || p[dirent::NAME] == dirent::DELETED || p[dirent::ATTR] == lfnent::ATTR_LFN)
        return FR_INT_ERR;
    p[dirent::ATTR] = obj->attr;
    st16(p + dirent::CLUSTER_LO, (uint16_t)obj->sclust);
    if(fs->fs_type == FAT_FS_FAT32) st16(p + dirent::CLUSTER_HI, (uint16_t)(obj->sclust >> 16));
    // Directories store size 0.
    st32(p + dirent::FILE_SIZE, (obj->attr & FAT_AM_DIR) ? 0 : (uint32_t)obj->size);
    if(touch) {
        st16(p + dirent::WRITE_TIME, (uint16_t)t);
        st16(p + dirent::WRITE_DATE, (uint16_t)(t >> 16));
        st16(p + dirent::ACCESS_DATE, (uint16_t)(t >> 16));
    }
    dir_entry_dirty(fs, &it);
    return FR_OK;
}

} // namespace fatlib
