// File allocation table: entries, chains, allocation and free-cluster counting.
#include "internal.h"

namespace fatlib {

// Clusters 0 and 1 are reserved, so data clusters run from 2 to n_fatent-1.
bool is_cluster_ok(const FatVolume* fs, uint32_t c) {
    return c >= 2 && c < fs->n_fatent;
}

FatResult fat_get_raw(FatVolume* fs, uint32_t clst, uint32_t* val) {
    // Unlike fat_next, this accepts clusters 0 and 1, so the reserved entries can be read too.
    if(clst >= fs->n_fatent) return FR_INT_ERR;
    FatResult r;
    const uint8_t* p;
    switch(fs->fs_type) {
    case FAT_FS_FAT12: {
        // FAT12 entries are 1.5 bytes long. Cluster 5 starts at byte 7; as an odd cluster it takes
        // the high 12 bits of the 16-bit word at bytes 7-8, while even clusters take the low 12.
        // The two bytes are fetched with separate cache_get calls because the pair can straddle a
        // sector (bytes 511 and 512).
        uint32_t bo = clst + clst / 2;
        if(!(p = cache_get(fs, fs->fatbase + bo / SS, &r))) return r;
        uint32_t w = p[bo % SS];
        bo++;
        if(!(p = cache_get(fs, fs->fatbase + bo / SS, &r))) return r;
        w |= (uint32_t)p[bo % SS] << 8;
        *val = (clst & 1) ? (w >> 4) : (w & 0xFFF);
        return FR_OK;
    }
    case FAT_FS_FAT16:
        if(!(p = cache_get(fs, fs->fatbase + clst / (SS / 2), &r))) return r;
        *val = ld16(p + (clst % (SS / 2)) * 2);
        return FR_OK;
    default:
        if(!(p = cache_get(fs, fs->fatbase + clst / (SS / 4), &r))) return r;
        *val = ld32(p + (clst % (SS / 4)) * 4);
        // FAT32 entries use only their low 28 bits, so the top 4 are masked here. fat_put keeps
        // those bits as they are on disk. exFAT entries use all 32 bits.
        if(fs->fs_type == FAT_FS_FAT32) *val &= 0x0FFFFFFF;
        return FR_OK;
    }
}

FatResult fat_next(FatVolume* fs, uint32_t clst, uint32_t* next) {
    if(!is_cluster_ok(fs, clst)) return FR_INT_ERR;
    uint32_t v = 0;
    FatResult r = fat_get_raw(fs, clst, &v);
    if(r != FR_OK) return r;
    // Raw values at or above eoc mean end of chain; for FAT16 that is 0xFFF8 through 0xFFFF. Any
    // other value that is not a valid cluster number, such as 0 for a free entry, gives
    // FR_INT_ERR.
    uint32_t eoc = fs->fs_type == FAT_FS_FAT12   ? 0xFF8
                   : fs->fs_type == FAT_FS_FAT16 ? 0xFFF8
                   : fs->fs_type == FAT_FS_FAT32 ? 0x0FFFFFF8
                                                 : 0xFFFFFFF8;
    if(v >= eoc) {
        *next = END_OF_CHAIN;
        return FR_OK;
    }
    if(!is_cluster_ok(fs, v)) return FR_INT_ERR;
    *next = v;
    return FR_OK;
}

FatResult fat_put(FatVolume* fs, uint32_t clst, uint32_t val) {
    if(clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FatResult r;
    uint8_t* p;
    uint64_t s;
    switch(fs->fs_type) {
    case FAT_FS_FAT12: {
        // 0xFFFFFFFF is the library's end-of-chain value. Each FAT width narrows it to its own
        // all-ones marker.
        if(val == 0xFFFFFFFF) val = 0xFFF;
        uint32_t bo = clst + clst / 2;
        s = fs->fatbase + bo / SS;
        if(!(p = cache_get(fs, s, &r))) return r;
        uint8_t* b = p + bo % SS;
        *b = (clst & 1) ? (uint8_t)((*b & 0x0F) | ((val & 0x0F) << 4)) : (uint8_t)val;
        cache_dirty(fs, s);
        bo++;
        s = fs->fatbase + bo / SS;
        if(!(p = cache_get(fs, s, &r))) return r;
        b = p + bo % SS;
        *b = (clst & 1) ? (uint8_t)(val >> 4) : (uint8_t)((*b & 0xF0) | ((val >> 8) & 0x0F));
        cache_dirty(fs, s);
        return FR_OK;
    }
    case FAT_FS_FAT16:
        if(val == 0xFFFFFFFF) val = 0xFFFF;
        s = fs->fatbase + clst / (SS / 2);
        if(!(p = cache_get(fs, s, &r))) return r;
        st16(p + (clst % (SS / 2)) * 2, (uint16_t)val);
        cache_dirty(fs, s);
        return FR_OK;
    case FAT_FS_FAT32:
        if(val == 0xFFFFFFFF) val = 0x0FFFFFFF;
        s = fs->fatbase + clst / (SS / 4);
        if(!(p = cache_get(fs, s, &r))) return r;
        p += (clst % (SS / 4)) * 4;
        // Only the low 28 bits are replaced; the top 4 bits already on disk are carried over.
        st32(p, (ld32(p) & 0xF0000000) | (val & 0x0FFFFFFF));
        cache_dirty(fs, s);
        return FR_OK;
    default:
        s = fs->fatbase + clst / (SS / 4);
        if(!(p = cache_get(fs, s, &r))) return r;
        st32(p + (clst % (SS / 4)) * 4, val);
        cache_dirty(fs, s);
        return FR_OK;
    }
}

// This rounds up: with 4096-byte clusters, size 1 gives 1 cluster, 4097 gives 2, and 0 gives 0.
static uint64_t obj_clusters(const FatVolume* fs, const FatObjId* obj) {
    uint64_t cb = clust_bytes(fs);
    return (obj->size + cb - 1) / cb;
}

FatResult obj_next(FatVolume* fs, const FatObjId* obj, uint32_t clst, uint32_t* next) {
    if(fs->fs_type == FAT_FS_EXFAT && obj->nofat) {
        if(!is_cluster_ok(fs, clst)) return FR_INT_ERR;
        uint64_t n = obj_clusters(fs, obj);
        // A contiguous exFAT object (nofat) has no FAT links, so the next cluster is just clst+1
        // until sclust+n. For example, with sclust 100 and three clusters, the walk is 100, 101,
        // 102, then END_OF_CHAIN.
        if((uint64_t)clst + 1 < (uint64_t)obj->sclust + n) {
            if(!is_cluster_ok(fs, clst + 1)) return FR_INT_ERR;
            *next = clst + 1;
        } else {
            *next = END_OF_CHAIN;
        }
        return FR_OK;
    }
    return fat_next(fs, clst, next);
}

static FatResult find_free_fat(FatVolume* fs, uint32_t start, uint32_t* found) {
    uint32_t n = fs->n_fatent - 2;
    uint32_t c = (start >= 2 && start < fs->n_fatent) ? start : 2;
    // This is a linear scan that wraps from the last cluster back to 2. n steps visit each data
    // cluster once, and the first raw value of 0 is taken as free.
    for(uint32_t k = 0; k < n; k++) {
        uint32_t v = 0;
        FatResult r = fat_get_raw(fs, c, &v);
        if(r != FR_OK) return r;
        if(v == 0) {
            *found = c;
            return FR_OK;
        }
        if(++c >= fs->n_fatent) c = 2;
    }
    return FR_DENIED;
}

// Sectors holding a cluster's FAT entry (two when a FAT12 entry straddles a sector boundary).
static uint32_t entry_sectors(const FatVolume* fs, uint32_t clst, uint64_t s[2]) {
    if(fs->fs_type == FAT_FS_FAT12) {
        uint32_t bo = clst + clst / 2;
        s[0] = fs->fatbase + bo / SS;
        s[1] = fs->fatbase + (bo + 1) / SS;
        return s[1] != s[0] ? 2 : 1;
    }
    s[0] = fs->fatbase + clst / (fs->fs_type == FAT_FS_FAT16 ? SS / 2 : SS / 4);
    return 1;
}

// Sets the link from -> to. A link must never reach the disk before the cluster it points to
// is marked used there: when the two entries live in different sectors, to's goes first (an
// order the cache keeps; a FAT12 entry across two sectors is written at once).
static FatResult fat_link(FatVolume* fs, uint32_t from, uint32_t to) {
    FatResult r = fat_put(fs, from, to);
    if(r != FR_OK) return r;
    uint64_t fs_[2], ts[2];
    // entry_sectors gives one or two sectors per entry; only to's sectors that from's entry does
    // not share need ordering.
    uint32_t nf = entry_sectors(fs, from, fs_), nt = entry_sectors(fs, to, ts);
    for(uint32_t i = 0; i < nt; i++) {
        bool shared = false;
        for(uint32_t j = 0; j < nf; j++) shared |= ts[i] == fs_[j];
        if(shared) continue;
        // If from's entry sits in one sector, the cache records that to's sector goes first. If it
        // spans two, to's sector is written immediately instead.
        r = nf == 1 ? cache_order(fs, ts[i], fs_[0]) : cache_write_sector(fs, ts[i]);
        if(r != FR_OK) return r;
    }
    return FR_OK;
}

FatResult chain_stretch(FatVolume* fs, FatObjId* obj, uint32_t prev, uint32_t* newc) {
    FatResult r;
    uint32_t c;
    // The search starts right after prev, so an appended cluster tends to stay contiguous; a new
    // chain starts from the last allocated cluster.
    uint32_t start = prev ? prev + 1 : fs->last_clst;
    // A free_clst of 0 means the volume is known to be full. 0xFFFFFFFF means the count is
    // unknown, which is why it is left alone below.
    if(fs->free_clst == 0) return FR_DENIED;
    if(fs->fs_type == FAT_FS_EXFAT) {
        // On exFAT, allocation is recorded in the bitmap; FAT entries are only written once an
        // object becomes fragmented.
        if((r = bitmap_find_free(fs, start, &c)) != FR_OK) return r;
        if((r = bitmap_set(fs, c, 1, true)) != FR_OK) return r;
        // A new exFAT chain starts as contiguous, with no FAT entries.
        if(!prev) {
            obj->nofat = 1;
        } else if(obj->nofat && c == prev + 1) {
            // stays contiguous
        } else {
            // When the free cluster is not prev+1, the implied run sclust..prev becomes explicit
            // links before prev is linked to c. With sclust 100 and prev 102, this writes 100→101
            // and 101→102, then 102→c.
            if(obj->nofat) { // becomes fragmented: write the chain so far
                if(prev < obj->sclust || !is_cluster_ok(fs, prev)) return FR_INT_ERR;
                for(uint32_t i = obj->sclust; i < prev; i++)
                    if((r = fat_put(fs, i, i + 1)) != FR_OK) return r;
                obj->nofat = 0;
            }
            // c is given its end-of-chain mark before anything links to it, so a chain never leads
            // into an unterminated entry.
            if((r = fat_put(fs, c, 0xFFFFFFFF)) != FR_OK) return r;
            if((r = fat_link(fs, prev, c)) != FR_OK) return r;
        }
    } else {
        if((r = find_free_fat(fs, start, &c)) != FR_OK) return r;
        if((r = fat_put(fs, c, 0xFFFFFFFF)) != FR_OK) return r;
        // With prev 0 the new cluster starts a chain of its own, and only its end-of-chain mark is
        // written.
        if(prev && (r = fat_link(fs, prev, c)) != FR_OK) return r;
    }
    // After a successful allocation, last_clst becomes the start of the next search, and the
    // FSInfo data is marked for rewriting.
    if(fs->free_clst != 0xFFFFFFFF) fs->free_clst--;
    fs->last_clst = c;
    fs->fsi_dirty = 1;
    *newc = c;
    return FR_OK;
}

FatResult chain_remove(FatVolume* fs, const FatObjId* obj, uint32_t clst, uint32_t pclst) {
    FatResult r;
    if(!is_cluster_ok(fs, clst)) return FR_INT_ERR;
    // Barrier: the entry change that let go of these clusters (removed or shortened entry) is on
    // the disk before any of them is marked free, so no entry on the disk ever refers to a free
    // cluster. A chain cut short ends at pclst on the disk before its tail is freed.
    if((r = cache_flush(fs)) != FR_OK) return r;
    uint32_t freed = 0;
    if(fs->fs_type == FAT_FS_EXFAT && obj->nofat) {
        // For a contiguous object, the whole range from clst to the end of the run is cleared in
        // one bitmap_set. If end <= clst, nothing is freed.
        uint64_t end = (uint64_t)obj->sclust + obj_clusters(fs, obj);
        if(end > fs->n_fatent || clst < obj->sclust) return FR_INT_ERR;
        if(end > clst) {
            if((r = bitmap_set(fs, clst, (uint32_t)(end - clst), false)) != FR_OK) return r;
            freed = (uint32_t)(end - clst);
        }
    } else {
        // A nonzero pclst means the chain is cut after pclst. Its new end-of-chain mark is flushed
        // before any tail cluster is released.
        if(pclst) {
            if((r = fat_put(fs, pclst, 0xFFFFFFFF)) != FR_OK) return r;
            if((r = cache_flush(fs)) != FR_OK) return r;
        }
        uint32_t c = clst;
        // guard caps the walk at n_fatent steps, so a looping chain returns FR_INT_ERR. fat_next
        // reads the link before the entry is cleared; on exFAT only the bitmap bit is cleared and
        // the FAT entry stays.
        for(uint32_t guard = 0; c; guard++) {
            if(guard >= fs->n_fatent) return FR_INT_ERR;
            uint32_t nx = 0;
            if((r = fat_next(fs, c, &nx)) != FR_OK) return r;
            if(fs->fs_type == FAT_FS_EXFAT) {
                if((r = bitmap_set(fs, c, 1, false)) != FR_OK) return r;
            } else if((r = fat_put(fs, c, 0)) != FR_OK) {
                return r;
            }
            freed++;
            c = nx;
        }
    }
    // freed counts the clusters released up to the point of any failure. An earlier error return
    // skips this update entirely.
    if(fs->free_clst != 0xFFFFFFFF) fs->free_clst += freed;
    fs->fsi_dirty = 1;
    return FR_OK;
}

FatResult chain_check(FatVolume* fs, const FatObjId* obj) {
    const uint64_t cb = clust_bytes(fs), nclst = fs->n_fatent - 2;
    // A size larger than all clusters together fails here. This also keeps need within nclst.
    if(obj->size > nclst * cb) return FR_INT_ERR;
    const uint64_t need = (obj->size + cb - 1) / cb;
    // An object with no start cluster must be empty.
    if(!obj->sclust) return need ? FR_INT_ERR : FR_OK;
    if(!is_cluster_ok(fs, obj->sclust)) return FR_INT_ERR;
    // A contiguous exFAT object has no links to walk; its run only has to fit below n_fatent.
    if(fs->fs_type == FAT_FS_EXFAT && obj->nofat) return obj->sclust + need <= fs->n_fatent ? FR_OK : FR_INT_ERR;
    uint32_t c = obj->sclust;
    for(uint64_t k = 1;; k++) {
        uint32_t v = 0;
        FatResult r = fat_get_raw(fs, c, &v);
        if(r != FR_OK) return r;
        // If need is 3, the chain c1→c2→c3→end reads an invalid value at k=3, which is not below
        // need, so FR_OK. The same chain with need 4 fails.
        if(!is_cluster_ok(fs, v)) return k < need ? FR_INT_ERR : FR_OK; // ends: too early, or in time
        if(k >= nclst) return FR_INT_ERR; // more links than the volume has clusters: a cycle
        c = v;
    }
}

FatResult count_free(FatVolume* fs) {
    // On exFAT the bitmap count is written straight into free_clst.
    if(fs->fs_type == FAT_FS_EXFAT) return bitmap_count_free(fs, &fs->free_clst);
    uint32_t n = 0;
    // Every data cluster's entry is read. A raw value of 0 counts as free.
    for(uint32_t c = 2; c < fs->n_fatent; c++) {
        uint32_t v = 0;
        FatResult r = fat_get_raw(fs, c, &v);
        if(r != FR_OK) return r;
        if(!v) n++;
    }
    fs->free_clst = n;
    fs->fsi_dirty = 1;
    return FR_OK;
}

} // namespace fatlib
