// Directory objects and path operations: opendir/readdir, stat, unlink, mkdir, rename.
#include "internal.h"

using namespace fatlib;

namespace {
// Sentinel stored in dp->index once a listing has run past its last entry; while it is set,
// fat_readdir returns empty names without reading the disk, until a rewind resets the index to 0.
constexpr uint32_t DIR_END = 0xFFFFFFFF;

// Does nothing when fno is null, which lets fat_stat act as a pure existence check. Directories
// always report size 0. The high 16 bits of mtime become the date and the low 16 bits the time.
// Both names are cut to fit their buffers and always end with a terminator.
void fill_info(const Entry& e, FatFileInfo* fno) {
    if(!fno) return;
    fno->fsize = (e.attr & FAT_AM_DIR) ? 0 : e.size;
    fno->fattrib = e.attr;
    fno->fdate = (uint16_t)(e.mtime >> 16);
    fno->ftime = (uint16_t)e.mtime;
    strncpy(fno->fname, e.name, sizeof(fno->fname) - 1);
    fno->fname[sizeof(fno->fname) - 1] = 0;
    strncpy(fno->altname, e.altname, sizeof(fno->altname) - 1);
    fno->altname[sizeof(fno->altname) - 1] = 0;
}

// An empty entry name is how path resolution reports the volume root, so that case opens the root
// object. A start cluster that is invalid or equal to the parent's gives FR_INT_ERR, because such
// a folder would loop back on itself. Otherwise the result of the chain check is returned.
FatResult open_dir_obj(FatVolume* fs, const FatObjId* parent, const Entry& e, FatObjId* out) {
    if(!e.name[0]) {
        obj_root(fs, out);
        return FR_OK;
    }
    if(!(e.attr & FAT_AM_DIR)) return FR_NO_PATH;
    obj_from_entry(fs, parent, &e, out);
    if(!is_cluster_ok(fs, out->sclust) || out->sclust == parent->sclust) return FR_INT_ERR;
    return chain_check(fs, out);
}

// Reads only the first entry from the start of d. FR_NO_FILE means nothing was found, so the
// folder is empty. Any other result sets *empty to false and is passed back, so callers must check
// r before they trust *empty.
FatResult dir_is_empty(FatVolume* fs, FatObjId* d, bool* empty) {
    DirIter it{d, 0, 0, 0};
    FatResult r = dir_seek(fs, &it, 0);
    if(r != FR_OK) return r;
    Entry e;
    r = dir_read_entry(fs, &it, &e, false);
    if(r == FR_NO_FILE) {
        *empty = true;
        return FR_OK;
    }
    *empty = false;
    return r;
}
} // namespace

// dp is zeroed before anything else, so a failed open leaves no stale position behind. A missing
// final name is reported as FR_NO_PATH, because a directory is expected there. On success dp holds
// the iterator position of entry 0.
extern "C" FatResult fat_opendir(FatDir* dp, const char* path) {
    if(!dp) return FR_INVALID_OBJECT;
    memset(dp, 0, sizeof(*dp));
    FatVolume* fs;
    FatObjId parent;
    Entry e;
    char seg[FAT_MAX_LFN + 1];
    FatResult r = resolve_path(path, false, &fs, &parent, &e, seg);
    if(r == FR_NO_FILE) return FR_NO_PATH;
    if(r != FR_OK) return r;
    FatObjId d;
    if((r = open_dir_obj(fs, &parent, e, &d)) != FR_OK) return r;
    DirIter it{&d, 0, 0, 0};
    if((r = dir_seek(fs, &it, 0)) != FR_OK) return r;
    dp->obj = d;
    dp->index = 0;
    dp->clust = it.clust;
    dp->sect = it.sect;
    return FR_OK;
}

// Only the volume pointer is cleared. Listing never changes the disk, so nothing is written back
// here.
extern "C" FatResult fat_closedir(FatDir* dp) {
    if(!dp || !obj_valid(&dp->obj)) return FR_INVALID_OBJECT;
    dp->obj.fs = nullptr;
    return FR_OK;
}

// A null fno sends fat_readdir down its reset branch, which seeks back to entry 0.
extern "C" FatResult fat_rewinddir(FatDir* dp) {
    return fat_readdir(dp, nullptr);
}

// dp keeps the index, cluster and sector of the next entry to read. Each call reads one entry,
// fills fno, then advances and saves the new position. The end of the listing is signalled by
// FR_OK with an empty fname, not by an error code.
extern "C" FatResult fat_readdir(FatDir* dp, FatFileInfo* fno) {
    if(!dp || !obj_valid(&dp->obj)) return FR_INVALID_OBJECT;
    FatVolume* fs = dp->obj.fs;
    DirIter it{&dp->obj, 0, 0, 0};
    FatResult r;
    if(!fno || dp->index == DIR_END) {
        if(!fno) {
            if((r = dir_seek(fs, &it, 0)) != FR_OK) return r;
            dp->index = 0;
            dp->clust = it.clust;
            dp->sect = it.sect;
            return FR_OK;
        }
        // Past the end, fdate and ftime are left as they were; callers should test fname[0] only.
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        fno->fsize = 0;
        fno->fattrib = 0;
        return FR_OK;
    }
    it.index = dp->index;
    it.clust = dp->clust;
    it.sect = dp->sect;
    Entry e;
    r = dir_read_entry(fs, &it, &e, false);
    // The scan found no further entry, so the listing ends here and the position is not saved.
    if(r == FR_NO_FILE) {
        dp->index = DIR_END;
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if(r != FR_OK) return r;
    fill_info(e, fno);
    // Advancing past the last slot still reports the entry just read. The next call then sees
    // DIR_END and returns the empty name.
    r = dir_next(fs, &it, false);
    if(r == FR_NO_FILE) {
        dp->index = DIR_END;
        return FR_OK;
    }
    if(r != FR_OK) return r;
    // The position is saved only after both steps succeed, so on an error the next call re-reads
    // the same entry.
    dp->index = it.index;
    dp->clust = it.clust;
    dp->sect = it.sect;
    return FR_OK;
}

extern "C" FatResult fat_stat(const char* path, FatFileInfo* fno) {
    FatVolume* fs;
    FatObjId dir;
    Entry e;
    char seg[FAT_MAX_LFN + 1];
    FatResult r = resolve_path(path, false, &fs, &dir, &e, seg);
    if(r != FR_OK) return r;
    // The root has no entry of its own, so stat on "0:/" gives FR_INVALID_NAME.
    if(!e.name[0]) return FR_INVALID_NAME;
    fill_info(e, fno);
    return FR_OK;
}

extern "C" FatResult fat_unlink(const char* path) {
    FatVolume* fs;
    FatObjId dir;
    Entry e;
    char seg[FAT_MAX_LFN + 1];
    FatResult r = resolve_path(path, true, &fs, &dir, &e, seg);
    if(r != FR_OK) return r;
    if(!e.name[0]) return FR_INVALID_NAME;
    // A read-only file or folder is refused before anything is changed.
    if(e.attr & FAT_AM_RDO) return FR_DENIED;
    FatObjId obj;
    obj_from_entry(fs, &dir, &e, &obj);
    if(e.attr & FAT_AM_DIR) {
        // A subfolder that starts at its parent's own cluster is corrupt, so unlink stops before
        // it frees anything.
        if(obj.sclust == dir.sclust && dir.sclust) return FR_INT_ERR;
        // A folder with no valid start cluster has no entries to check and is removed without the
        // emptiness test.
        if(is_cluster_ok(fs, obj.sclust)) {
            bool empty;
            if((r = dir_is_empty(fs, &obj, &empty)) != FR_OK) return r;
            if(!empty) return FR_DENIED;
        }
    }
    // The entry is removed before the chain is freed. A cut in between leaves clusters that no
    // entry reaches, instead of an entry that points at freed clusters.
    if((r = dir_remove(fs, &dir, &e)) != FR_OK) return r;
    // The chain is freed whenever the start cluster is valid, except for a file of size 0 on
    // exFAT.
    if(is_cluster_ok(fs, obj.sclust) && (e.size || (e.attr & FAT_AM_DIR) || fs->fs_type != FAT_FS_EXFAT)) {
        if((r = chain_remove(fs, &obj, obj.sclust, 0)) != FR_OK) return r;
    }
    return volume_sync(fs);
}

extern "C" FatResult fat_mkdir(const char* path) {
    FatVolume* fs;
    FatObjId dir;
    Entry e;
    char seg[FAT_MAX_LFN + 1];
    FatResult r = resolve_path(path, true, &fs, &dir, &e, seg);
    // FR_OK means the name already exists, or that the path named the root. Only FR_NO_FILE goes
    // on, with dir as the parent and seg as the last name.
    if(r == FR_OK) return e.name[0] ? FR_EXIST : FR_INVALID_NAME;
    if(r != FR_NO_FILE) return r;
    FatObjId nd;
    memset(&nd, 0, sizeof(nd));
    uint32_t c;
    if((r = chain_stretch(fs, &nd, 0, &c)) != FR_OK) return r;
    nd.sclust = c;
    // The new folder's cluster is written in full (with "." and ".." on FAT) before the entry
    // that makes it reachable; its allocation reaches the disk before that entry too.
    uint64_t size = 0;
    uint8_t first[SS];
    memset(first, 0, sizeof(first));
    if(fs->fs_type == FAT_FS_EXFAT) {
        // exFAT folders have no "." or ".." entries; their size is recorded as one cluster.
        size = clust_bytes(fs);
    } else {
        uint32_t t = get_fattime_now();
        // ".." holds 0 when the parent is the FAT32 root, which is the FAT convention for pointing
        // at the root.
        uint32_t up = (fs->fs_type == FAT_FS_FAT32 && dir.sclust == fs->dirbase) ? 0 : dir.sclust;
        // k = 0 builds "." pointing at the new cluster c; k = 1 builds ".." pointing at up.
        for(int k = 0; k < 2; k++) {
            uint8_t* d = first + DIR_ENTRY_SIZE * k;
            memset(d + dirent::NAME, ' ', dirent::NAME_LENGTH);
            d[dirent::NAME] = '.';
            if(k) d[dirent::NAME + 1] = '.';
            d[dirent::ATTR] = FAT_AM_DIR;
            uint32_t cl = k ? up : c;
            st16(d + dirent::CREATE_TIME, (uint16_t)t);
            st16(d + dirent::CREATE_DATE, (uint16_t)(t >> 16));
            st16(d + dirent::ACCESS_DATE, (uint16_t)(t >> 16));
            // FAT12 and FAT16 have only 16-bit cluster numbers, so the high word is written as 0
            // there.
            st16(d + dirent::CLUSTER_HI, fs->fs_type == FAT_FS_FAT32 ? (uint16_t)(cl >> 16) : 0);
            st16(d + dirent::WRITE_TIME, (uint16_t)t);
            st16(d + dirent::WRITE_DATE, (uint16_t)(t >> 16));
            st16(d + dirent::CLUSTER_LO, (uint16_t)cl);
        }
    }
    if((r = dir_clear_cluster(fs, c, first)) != FR_OK) return r;
    r = dir_register(fs, &dir, seg, FAT_AM_DIR, c, size, nd.nofat, &e);
    // If registering fails, the fresh cluster is freed so it does not leak. Errors from that
    // cleanup are ignored, and the registration error is returned.
    if(r != FR_OK) {
        nd.size = size;
        chain_remove(fs, &nd, c, 0);
        volume_sync(fs);
        return r;
    }
    return volume_sync(fs);
}

namespace {
// A folder cannot move into itself or below itself: the card would hold a loop of folders that
// nothing outside it reaches. FR_INVALID_NAME when path's folders pass through clst.
FatResult check_not_inside(FatVolume* fs, const char* path, uint32_t clst) {
    // Walks from the root along each folder of path except its last name, comparing start clusters
    // with clst. For example, moving dir1 to "dir1/inside" meets dir1's own cluster at the first
    // segment and returns FR_INVALID_NAME.
    FatObjId dir;
    obj_root(fs, &dir);
    if(dir.sclust == clst) return FR_INVALID_NAME;
    char seg[FAT_MAX_LFN + 1];
    Entry e;
    for(;;) {
        bool last;
        // The last segment is the new name, which does not exist yet, so the walk stops before it.
        if(next_segment(&path, seg, &last) != FR_OK || last) return FR_OK;
        if(dir_find(fs, &dir, seg, &e) != FR_OK) return FR_OK; // the caller has followed the path already
        FatObjId sub;
        obj_from_entry(fs, &dir, &e, &sub);
        if(sub.sclust == clst) return FR_INVALID_NAME;
        dir = sub;
    }
}
} // namespace

extern "C" FatResult fat_rename(const char* path_old, const char* path_new) {
    if(!path_old || !path_new) return FR_INVALID_NAME;
    FatVolume* fs;
    FatVolume* fs2;
    // Each path is passed by address, and the later follow_path calls use the pointers as
    // find_volume left them.
    FatResult r = find_volume(&path_old, &fs, true);
    if(r != FR_OK) return r;
    if((r = find_volume(&path_new, &fs2, true)) != FR_OK) return r;
    // A rename cannot move an entry across volumes.
    if(fs != fs2) return FR_INVALID_DRIVE;
    FatObjId odir, ndir;
    Entry oe, ne;
    char seg[FAT_MAX_LFN + 1];
    if((r = follow_path(fs, path_old, &odir, &oe, seg)) != FR_OK) return r;
    if(!oe.name[0]) return FR_INVALID_NAME;
    // This call overwrites seg, so seg now holds the new final name that dir_register uses below.
    r = follow_path(fs, path_new, &ndir, &ne, seg);
    if(r == FR_OK) {
        if(!ne.name[0]) return FR_INVALID_NAME;
        // Both paths resolve to the same entry when only the letter case differs, so the rename
        // carries on as if the new name were absent.
        bool same = ndir.sclust == odir.sclust && ne.index == oe.index;
        if(!same) return FR_EXIST;
        r = FR_NO_FILE; // only the letter case changes
    }
    if(r != FR_NO_FILE) return r;
    if((oe.attr & FAT_AM_DIR) && (r = check_not_inside(fs, path_new, oe.sclust)) != FR_OK) return r;
    // The new entry goes to the disk before the old one is removed: a cut leaves the object
    // under its old name, its new one, or both, never under neither.
    Entry created;
    if((r = dir_register(fs, &ndir, seg, oe.attr, oe.sclust, oe.size, oe.nofat, &created)) != FR_OK) return r;
    // The flush puts the new entry on disk before the old one is removed, which keeps the ordering
    // promised above.
    if((r = cache_flush(fs)) != FR_OK) return r;
    // A FAT folder moved to a different parent must have its ".." repointed; exFAT folders have no
    // ".." to fix.
    if((oe.attr & FAT_AM_DIR) && fs->fs_type != FAT_FS_EXFAT && ndir.sclust != odir.sclust &&
       is_cluster_ok(fs, oe.sclust)) {
        uint8_t* p = cache_get(fs, clust2sect(fs, oe.sclust), &r);
        if(!p) return r;
        uint8_t* d = p + DIR_ENTRY_SIZE; // ".." is the folder's second entry
        // The patch is applied only if the second slot really reads "..", so a damaged folder is
        // left as it is.
        if(d[dirent::NAME] == '.' && d[dirent::NAME + 1] == '.') {
            // The same root-as-zero rule as in fat_mkdir.
            uint32_t up = (fs->fs_type == FAT_FS_FAT32 && ndir.sclust == fs->dirbase) ? 0 : ndir.sclust;
            st16(d + dirent::CLUSTER_LO, (uint16_t)up);
            if(fs->fs_type == FAT_FS_FAT32) st16(d + dirent::CLUSTER_HI, (uint16_t)(up >> 16));
            cache_dirty(fs, clust2sect(fs, oe.sclust));
            if((r = cache_flush(fs)) != FR_OK) return r;
        }
    }
    // The old entry's position does not move when the new one is added.
    if((r = dir_remove(fs, &odir, &oe)) != FR_OK) return r;
    return volume_sync(fs);
}
