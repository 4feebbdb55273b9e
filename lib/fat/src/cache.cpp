// Metadata sector cache (FAT, bitmap and directory sectors) and coherent data transfers.
#include "internal.h"

namespace fatlib {

// Dirty sectors reach the disk in an order that keeps the card consistent at every write: the
// allocation state (exFAT bitmap, then the FAT) before the directory entries that refer to it.
// A cut between two writes then leaves at most clusters marked used that nothing refers to.
enum { RANK_BITMAP = 0, RANK_FAT = 1, RANK_OTHER = 2 };

static int slot_rank(const FatVolume* fs, const FatCacheSlot* s) {
    if(s->sector >= fs->fatbase && s->sector < fs->fatbase + fs->fsize) return RANK_FAT;
    if(fs->fs_type == FAT_FS_EXFAT && fs->bitbase && s->sector >= fs->bitbase &&
       s->sector < fs->bitbase + ((uint64_t)fs->n_fatent - 2 + SS * 8 - 1) / (SS * 8))
        return RANK_BITMAP;
    return RANK_OTHER;
}

static FatCacheSlot* find_slot(FatVolume* fs, uint64_t sector) {
    for(auto& s : fs->cache)
        if(s.valid && s.sector == sector) return &s;
    return nullptr;
}

static FatResult slot_write(FatVolume* fs, FatCacheSlot* s);

// Writes one slot as it stands, after the sector it was ordered behind; sectors of the first
// FAT are mirrored to the other FATs.
static FatResult slot_write_now(FatVolume* fs, FatCacheSlot* s) {
    if(s->after) {
        FatCacheSlot* first = find_slot(fs, s->after);
        s->after = 0;
        if(first && first->dirty) {
            FatResult r = slot_write(fs, first);
            if(r != FR_OK) return r;
        }
    }
    FatResult r = disk_write(fs->pdrv, s->data, s->sector, 1);
    if(r != FR_OK) return r;
    if(fs->fs_type != FAT_FS_EXFAT && s->sector >= fs->fatbase && s->sector < fs->fatbase + fs->fsize) {
        for(uint32_t i = 1; i < fs->n_fats; i++) {
            r = disk_write(fs->pdrv, s->data, s->sector + (uint64_t)i * fs->fsize, 1);
            if(r != FR_OK) return r;
        }
    }
    s->dirty = 0;
    return FR_OK;
}

static FatResult write_ranks_below(FatVolume* fs, int rank) {
    for(int k = RANK_BITMAP; k < rank; k++) {
        for(auto& s : fs->cache) {
            if(!s.valid || !s.dirty || slot_rank(fs, &s) != k) continue;
            FatResult r = slot_write_now(fs, &s);
            if(r != FR_OK) return r;
        }
    }
    return FR_OK;
}

// Writes a dirty slot back, after every dirty slot it may depend on.
static FatResult slot_write(FatVolume* fs, FatCacheSlot* s) {
    if(!s->valid || !s->dirty) return FR_OK;
    FatResult r = write_ranks_below(fs, slot_rank(fs, s));
    return r != FR_OK ? r : slot_write_now(fs, s);
}

FatResult cache_write_sector(FatVolume* fs, uint64_t sector) {
    FatCacheSlot* s = find_slot(fs, sector);
    return s ? slot_write(fs, s) : FR_OK;
}

FatResult cache_order(FatVolume* fs, uint64_t first, uint64_t then) {
    FatCacheSlot* f = find_slot(fs, first);
    if(!f || !f->dirty || first == then) return FR_OK; // already on the disk, or one write
    FatCacheSlot* t = find_slot(fs, then);
    // Record the order when the slot has room for it and it makes no loop (first already
    // waiting, however indirectly, for then); otherwise write first now.
    bool loop = false;
    FatCacheSlot* k = f;
    for(uint32_t n = 0; k && k->after && n <= FAT_CACHE_SECTORS; n++) {
        if(k->after == then) loop = true;
        k = find_slot(fs, k->after);
    }
    if(t && !loop && (!t->after || t->after == first)) {
        t->after = first;
        return FR_OK;
    }
    return slot_write(fs, f);
}

uint8_t* cache_get(FatVolume* fs, uint64_t sector, FatResult* res) {
    *res = FR_OK;
    if(sector >= fs->volbase + fs->volsize) {
        *res = FR_INT_ERR;
        return nullptr;
    }
    FatCacheSlot* victim = &fs->cache[0];
    for(auto& s : fs->cache) {
        if(s.valid && s.sector == sector) {
            s.stamp = ++fs->stamp;
            return s.data;
        }
        if(!s.valid)
            victim = &s;
        else if(victim->valid && s.stamp < victim->stamp)
            victim = &s;
    }
    if((*res = slot_write(fs, victim)) != FR_OK) return nullptr;
    victim->valid = 0;
    if((*res = disk_read(fs->pdrv, victim->data, sector, 1)) != FR_OK) return nullptr;
    victim->valid = 1;
    victim->dirty = 0;
    victim->after = 0;
    victim->sector = sector;
    victim->stamp = ++fs->stamp;
    return victim->data;
}

void cache_dirty(FatVolume* fs, uint64_t sector) {
    for(auto& s : fs->cache)
        if(s.valid && s.sector == sector) s.dirty = 1;
}

FatResult cache_flush(FatVolume* fs) {
    return write_ranks_below(fs, RANK_OTHER + 1);
}

void cache_invalidate(FatVolume* fs) {
    for(auto& s : fs->cache) s.valid = s.dirty = 0, s.after = 0;
}

FatResult data_read(FatVolume* fs, uint8_t* buf, uint64_t sector, uint32_t count) {
    for(auto& s : fs->cache) {
        if(s.valid && s.dirty && s.sector >= sector && s.sector < sector + count) {
            FatResult r = slot_write(fs, &s);
            if(r != FR_OK) return r;
        }
    }
    return disk_read(fs->pdrv, buf, sector, count);
}

FatResult data_write(FatVolume* fs, const uint8_t* buf, uint64_t sector, uint32_t count) {
    for(auto& s : fs->cache)
        if(s.valid && s.sector >= sector && s.sector < sector + count) s.valid = s.dirty = 0, s.after = 0;
    return disk_write(fs->pdrv, buf, sector, count);
}

FatResult volume_sync(FatVolume* fs) {
    FatResult r = cache_flush(fs);
    if(r != FR_OK) return r;
    if(fs->fs_type == FAT_FS_FAT32 && fs->fsi_dirty) {
        if(fs->free_clst == 0xFFFFFFFF) {
            r = count_free(fs);
            if(r != FR_OK) return r;
        }
        uint8_t* p = cache_get(fs, fs->volbase + bpb::FS_INFO_SECTOR32, &r);
        if(!p) return r;
        if(ld32(p + fsinfo::LEAD_SIG) == fsinfo::LEAD_SIG_VALUE &&
           ld32(p + fsinfo::STRUCT_SIG) == fsinfo::STRUCT_SIG_VALUE) {
            st32(p + fsinfo::FREE_COUNT, fs->free_clst);
            st32(p + fsinfo::NEXT_FREE, fs->last_clst);
            cache_dirty(fs, fs->volbase + bpb::FS_INFO_SECTOR32);
            r = cache_flush(fs);
            if(r != FR_OK) return r;
        }
        fs->fsi_dirty = 0;
    }
    return disk_ioctl(fs->pdrv, FAT_CTRL_SYNC, nullptr) == FAT_RES_OK ? FR_OK : FR_DISK_ERR;
}

} // namespace fatlib
