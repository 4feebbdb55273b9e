// Files: open, read, write, seek, truncate, sync, close. Whole sectors go straight between the
// caller's buffer and the disk in multi-sector transfers over contiguous clusters.
#include "internal.h"

using namespace fatlib;

namespace {
// This bit sits in fp->flag next to the mode bits, which fat_open masks to 0x3F. Any change that
// requires the directory entry to be rewritten sets it, and fat_sync clears it.
constexpr uint8_t FA_MODIFIED = 0x40;

FatResult validate(FatFile* fp) {
    if(!fp || !obj_valid(&fp->obj)) return FR_INVALID_OBJECT;
    // A stored error from an earlier failed read or write is returned by every later call that
    // validates the handle.
    return fp->err ? (FatResult)fp->err : FR_OK;
}

// Each file has one sector buffer. It is written back only when dirty and stays valid afterwards.
FatResult flush_buf(FatFile* fp) {
    if(fp->buf_dirty) {
        FatResult r = data_write(fp->obj.fs, fp->buf, fp->buf_sect, 1);
        if(r != FR_OK) return r;
        fp->buf_dirty = 0;
    }
    return FR_OK;
}

// Makes fp->clust the cluster starting at byte offset base (a multiple of the cluster size).
// With alloc, missing clusters are appended (FR_DENIED when the volume is full).
FatResult locate(FatFile* fp, uint64_t base, bool alloc) {
    FatVolume* fs = fp->obj.fs;
    uint64_t cb = clust_bytes(fs);
    FatResult r;
    if(fp->clust && fp->clust_pos == base) return FR_OK;
    uint32_t c;
    uint64_t pos;
    // Seeking forward continues from the cached cluster; seeking backward walks again from sclust.
    // With 4096-byte clusters, going from clust_pos 8192 to base 16384 takes two obj_next steps.
    if(fp->clust && fp->clust_pos < base) {
        c = fp->clust;
        pos = fp->clust_pos;
    } else {
        c = fp->obj.sclust;
        pos = 0;
        if(!c) {
            if(!alloc) return FR_INT_ERR;
            // A file with no clusters gets its first one here. The new sclust marks the file
            // modified so that sync rewrites the entry.
            if((r = chain_stretch(fs, &fp->obj, 0, &c)) != FR_OK) return r;
            fp->obj.sclust = c;
            fp->flag |= FA_MODIFIED;
        } else if(!is_cluster_ok(fs, c)) {
            return FR_INT_ERR;
        }
    }
    while(pos < base) {
        uint32_t nx = 0;
        if((r = obj_next(fs, &fp->obj, c, &nx)) != FR_OK) return r;
        // END_OF_CHAIN is 0, so a zero here means the chain has ended before base.
        if(!nx) {
            if(!alloc) return FR_INT_ERR;
            if((r = chain_stretch(fs, &fp->obj, c, &nx)) != FR_OK) return r;
            fp->flag |= FA_MODIFIED;
        }
        c = nx;
        pos += cb;
    }
    fp->clust = c;
    fp->clust_pos = pos;
    return FR_OK;
}

// Extends a run of whole sectors from the current cluster into following contiguous clusters.
uint32_t extend_run(FatFile* fp, uint32_t run, uint32_t want, bool alloc) {
    FatVolume* fs = fp->obj.fs;
    while(run < want) {
        uint32_t nx = 0;
        if(obj_next(fs, &fp->obj, fp->clust, &nx) != FR_OK) break;
        if(!nx) {
            if(!alloc || chain_stretch(fs, &fp->obj, fp->clust, &nx) != FR_OK) break;
            fp->flag |= FA_MODIFIED;
        }
        // The run stops at the first cluster that does not follow numerically, so it stays one
        // contiguous sector range. With csize 8, want 20, and run 5, each step adds min(remaining,
        // 8): 5, 13, 20.
        if(nx != fp->clust + 1) break;
        fp->clust = nx;
        fp->clust_pos += clust_bytes(fs);
        run += (want - run) < fs->csize ? (want - run) : fs->csize;
    }
    return run;
}
} // namespace

extern "C" FatResult fat_open(FatFile* fp, const char* path, uint8_t mode) {
    if(!fp) return FR_INVALID_OBJECT;
    // The object is cleared first, so any early return leaves it zeroed instead of holding an
    // earlier file's state.
    memset(&fp->obj, 0, sizeof(fp->obj));
    mode &= 0x3F;
    FatVolume* fs;
    FatObjId dir;
    Entry e;
    char seg[FAT_MAX_LFN + 1];
    // Any mode bit other than FAT_READ asks for a volume that can be written.
    FatResult r = resolve_path(path, (mode & ~FAT_READ) != 0, &fs, &dir, &e, seg);
    if(r != FR_OK && r != FR_NO_FILE) return r;
    // An empty name is how follow_path reports the root, which cannot be opened as a file.
    if(r == FR_OK && !e.name[0]) return FR_INVALID_NAME;
    bool created = false, truncated = false;
    if(mode & (FAT_CREATE_ALWAYS | FAT_OPEN_ALWAYS | FAT_CREATE_NEW)) {
        if(r == FR_NO_FILE) {
            r = dir_register(fs, &dir, seg, FAT_AM_ARC, 0, 0, 0, &e);
            created = r == FR_OK;
        } else if(r == FR_OK) {
            if(e.attr & (FAT_AM_RDO | FAT_AM_DIR))
                r = FR_DENIED;
            else if(mode & FAT_CREATE_NEW)
                r = FR_EXIST;
            else if(mode & FAT_CREATE_ALWAYS)
                truncated = true;
        }
    } else if(r == FR_OK) {
        if(e.attr & FAT_AM_DIR)
            r = FR_NO_FILE;
        else if((mode & FAT_WRITE) && (e.attr & FAT_AM_RDO))
            r = FR_DENIED;
    }
    if(r != FR_OK) return r;
    FatObjId obj;
    obj_from_entry(fs, &dir, &e, &obj);
    // CREATE_ALWAYS on an existing file writes the entry as empty first, then frees the old chain.
    // chain_remove's flush keeps that order on disk.
    if(truncated && obj.sclust) {
        FatObjId old = obj;
        obj.sclust = 0;
        obj.size = 0;
        obj.nofat = 0;
        if((r = dir_update(fs, &obj, true)) != FR_OK) return r;
        if((r = chain_remove(fs, &old, old.sclust, 0)) != FR_OK) return r;
    } else if(truncated) {
        obj.size = 0;
    }
    // An existing chain is checked against its size before any I/O. A truncated file has nothing
    // left to check.
    if(!truncated && (r = chain_check(fs, &obj)) != FR_OK) return r;
    fp->obj = obj;
    fp->flag = (uint8_t)(mode & (FAT_READ | FAT_WRITE));
    if(created || truncated) fp->flag |= FA_MODIFIED;
    fp->err = 0;
    fp->buf_dirty = 0;
    fp->buf_sect = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->clust_pos = 0;
    if(truncated) fp->obj.valid_size = 0;
    if(created || truncated) {
        if((r = volume_sync(fs)) != FR_OK) return r;
    }
    if((mode & FAT_WRITE) && fp->obj.valid_size < fp->obj.size) {
        // exFAT: make the data past the valid length real zeros, so it stays valid throughout.
        static const uint8_t zero[16 * 1024] = {};
        uint64_t end = fp->obj.size;
        fp->fptr = fp->obj.valid_size;
        while(fp->fptr < end) {
            uint64_t n = end - fp->fptr < sizeof(zero) ? end - fp->fptr : sizeof(zero);
            uint32_t done;
            // A short write here means the volume filled up. Clearing fp->obj.fs leaves the handle
            // unusable.
            if((r = fat_write(fp, zero, (uint32_t)n, &done)) != FR_OK || done != n) {
                fp->obj.fs = nullptr;
                return r != FR_OK ? r : FR_INT_ERR;
            }
        }
        fp->fptr = 0;
        if((r = fat_sync(fp)) != FR_OK) {
            fp->obj.fs = nullptr;
            return r;
        }
    }
    // FAT_OPEN_APPEND is compared as a whole value, so every one of its bits must be present.
    if((mode & FAT_OPEN_APPEND) == FAT_OPEN_APPEND && fp->obj.size) {
        r = fat_lseek(fp, fp->obj.size);
        if(r != FR_OK) {
            fp->obj.fs = nullptr;
            return r;
        }
    }
    return FR_OK;
}

extern "C" FatResult fat_read(FatFile* fp, void* buff, uint32_t btr, uint32_t* br) {
    if(br) *br = 0;
    FatResult r = validate(fp);
    if(r != FR_OK) return r;
    if(!(fp->flag & FAT_READ)) return FR_DENIED;
    FatVolume* fs = fp->obj.fs;
    uint64_t cb = clust_bytes(fs);
    uint64_t remain = fp->obj.size > fp->fptr ? fp->obj.size - fp->fptr : 0;
    if(btr > remain) btr = (uint32_t)remain;
    uint8_t* out = (uint8_t*)buff;
    // valid is the lesser of valid_size and size. Bytes between valid and size read as zero
    // without any disk access.
    uint64_t valid = fp->obj.valid_size < fp->obj.size ? fp->obj.valid_size : fp->obj.size;
    while(btr) {
        if(fp->fptr >= valid) { // exFAT: past the valid data length everything reads as zero
            memset(out, 0, btr);
            fp->fptr += btr;
            if(br) *br += btr;
            break;
        }
        uint32_t full = btr;
        // The request is split at valid, and rest is added back after this step so the zero branch
        // covers it. With valid 1000, fptr 900, and btr 300, this pass reads 100 and the next one
        // zero-fills 200.
        if(fp->fptr + btr > valid) btr = (uint32_t)(valid - fp->fptr);
        uint32_t rest = full - btr;
        if((r = locate(fp, fp->fptr - fp->fptr % cb, false)) != FR_OK) break;
        uint32_t csect = (uint32_t)((fp->fptr % cb) / SS);
        uint64_t sect = clust2sect(fs, fp->clust) + csect;
        uint32_t n;
        // A sector-aligned request of at least one sector skips fp->buf and reads straight into
        // the caller's buffer.
        if(fp->fptr % SS == 0 && btr >= SS) {
            uint32_t want = btr / SS;
            uint32_t run = want < fs->csize - csect ? want : fs->csize - csect;
            run = extend_run(fp, run, want, false);
            if((r = data_read(fs, out, sect, run)) != FR_OK) break;
            // fp->buf may hold a newer, unflushed copy of one sector in the run. That copy
            // replaces what was read from disk.
            if(fp->buf_dirty && fp->buf_sect >= sect && fp->buf_sect < sect + run)
                memcpy(out + (fp->buf_sect - sect) * SS, fp->buf, SS);
            n = run * SS;
        } else {
            // Partial sectors go through fp->buf, and a dirty buffer for another sector is written
            // first. buf_sect 0 marks the buffer as empty after a failed read.
            if(fp->buf_sect != sect) {
                if((r = flush_buf(fp)) != FR_OK) break;
                if((r = data_read(fs, fp->buf, sect, 1)) != FR_OK) {
                    fp->buf_sect = 0;
                    break;
                }
                fp->buf_sect = sect;
            }
            uint32_t o = (uint32_t)(fp->fptr % SS);
            n = SS - o < btr ? SS - o : btr;
            memcpy(out, fp->buf + o, n);
        }
        fp->fptr += n;
        out += n;
        btr -= n;
        if(br) *br += n;
        btr += rest;
    }
    if(r != FR_OK) fp->err = (uint8_t)r;
    return r;
}

extern "C" FatResult fat_write(FatFile* fp, const void* buff, uint32_t btw, uint32_t* bw) {
    if(bw) *bw = 0;
    FatResult r = validate(fp);
    if(r != FR_OK) return r;
    if(!(fp->flag & FAT_WRITE)) return FR_DENIED;
    FatVolume* fs = fp->obj.fs;
    uint64_t cb = clust_bytes(fs);
    // On FAT, files end at 4 GiB - 1. At fptr 0xFFFFFF00 with btw 0x200, only 0xFF bytes are
    // written.
    if(fs->fs_type != FAT_FS_EXFAT && fp->fptr + btw > 0xFFFFFFFFull) btw = (uint32_t)(0xFFFFFFFFull - fp->fptr);
    const uint8_t* in = (const uint8_t*)buff;
    while(btw) {
        r = locate(fp, fp->fptr - fp->fptr % cb, true);
        if(r == FR_DENIED) {
            r = FR_OK;
            break;
        } // volume full: short write
        if(r != FR_OK) break;
        uint32_t csect = (uint32_t)((fp->fptr % cb) / SS);
        uint64_t sect = clust2sect(fs, fp->clust) + csect;
        uint32_t n;
        if(fp->fptr % SS == 0 && btw >= SS) {
            uint32_t want = btw / SS;
            uint32_t run = want < fs->csize - csect ? want : fs->csize - csect;
            run = extend_run(fp, run, want, true);
            // A buffered sector inside the run is fully overwritten by this write, so the buffer
            // is dropped. Otherwise a later flush would put back its older contents.
            if(fp->buf_sect >= sect && fp->buf_sect < sect + run) fp->buf_sect = 0, fp->buf_dirty = 0;
            if((r = data_write(fs, in, sect, run)) != FR_OK) break;
            n = run * SS;
        } else {
            if(fp->buf_sect != sect) {
                if((r = flush_buf(fp)) != FR_OK) break;
                uint64_t sstart = fp->fptr - fp->fptr % SS;
                // Before the file end, the sector is read so the untouched bytes are kept. At or
                // past the end it starts as zeros, with no read.
                if(sstart < fp->obj.size) {
                    if((r = data_read(fs, fp->buf, sect, 1)) != FR_OK) {
                        fp->buf_sect = 0;
                        break;
                    }
                } else {
                    memset(fp->buf, 0, SS);
                }
                fp->buf_sect = sect;
            }
            uint32_t o = (uint32_t)(fp->fptr % SS);
            n = SS - o < btw ? SS - o : btw;
            memcpy(fp->buf + o, in, n);
            fp->buf_dirty = 1;
        }
        fp->fptr += n;
        in += n;
        btw -= n;
        if(bw) *bw += n;
        // Size and valid length grow with fptr, and the entry is marked for rewriting.
        if(fp->fptr > fp->obj.size) fp->obj.size = fp->fptr;
        if(fp->fptr > fp->obj.valid_size) fp->obj.valid_size = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    if(r != FR_OK) fp->err = (uint8_t)r;
    return r;
}

extern "C" FatResult fat_lseek(FatFile* fp, uint64_t ofs) {
    FatResult r = validate(fp);
    if(r != FR_OK) return r;
    // Past the end, a read-only handle stops at the size. A writable one grows the file with zeros
    // in 64 KiB pieces, and fptr ends at the new end or wherever space ran out.
    if(ofs > fp->obj.size) {
        if(!(fp->flag & FAT_WRITE)) {
            ofs = fp->obj.size;
        } else {
            // The same 4 GiB - 1 limit as in fat_write applies on FAT.
            if(fp->obj.fs->fs_type != FAT_FS_EXFAT && ofs > 0xFFFFFFFFull) ofs = 0xFFFFFFFFull;
            static const uint8_t zero[64 * 1024] = {};
            fp->fptr = fp->obj.size;
            while(fp->fptr < ofs) {
                uint64_t n = ofs - fp->fptr < sizeof(zero) ? ofs - fp->fptr : sizeof(zero);
                uint32_t done;
                if((r = fat_write(fp, zero, (uint32_t)n, &done)) != FR_OK) return r;
                if(done < n) return FR_OK; // volume full: stop where the file ends
            }
            return FR_OK;
        }
    }
    fp->fptr = ofs;
    return FR_OK;
}

extern "C" FatResult fat_truncate(FatFile* fp) {
    FatResult r = validate(fp);
    if(r != FR_OK) return r;
    if(!(fp->flag & FAT_WRITE)) return FR_DENIED;
    if(fp->fptr >= fp->obj.size) return FR_OK;
    FatVolume* fs = fp->obj.fs;
    uint64_t cb = clust_bytes(fs);
    if((r = flush_buf(fp)) != FR_OK) return r;
    // The buffer is emptied because its sector may belong to a cluster that is about to be freed.
    fp->buf_sect = 0;
    const FatObjId old = fp->obj;
    uint32_t tail = 0, keep_last = 0; // first cluster to free, and the new last cluster
    // Truncating to 0 frees the whole chain and leaves the file with no clusters.
    if(fp->fptr == 0) {
        tail = fp->obj.sclust;
        fp->obj.sclust = 0;
        fp->obj.nofat = 0;
        fp->clust = 0;
    } else {
        // Otherwise, the cluster holding the last kept byte stays. With fptr 5000 and 4096-byte
        // clusters, that is the cluster at 4096; tail is its successor, or 0 if there is nothing
        // to free.
        uint64_t last = fp->fptr - 1;
        if((r = locate(fp, last - last % cb, false)) != FR_OK) return fp->err = (uint8_t)r, r;
        if((r = obj_next(fs, &fp->obj, fp->clust, &tail)) != FR_OK) return fp->err = (uint8_t)r, r;
        keep_last = fp->clust;
    }
    fp->obj.size = fp->fptr;
    // valid_size can never exceed size, so it is lowered with the new size.
    if(fp->obj.valid_size > fp->obj.size) fp->obj.valid_size = fp->obj.size;
    fp->flag |= FA_MODIFIED;
    if(tail) {
        // The entry is shortened first; the clusters past the new end are freed after it is on
        // the disk (chain_remove's barrier), so a cut leaves the old file or the shorter one.
        fp->obj.attr |= FAT_AM_ARC;
        if((r = dir_update(fs, &fp->obj, true)) != FR_OK) return fp->err = (uint8_t)r, r;
        if((r = chain_remove(fs, &old, tail, keep_last)) != FR_OK) return fp->err = (uint8_t)r, r;
    }
    return FR_OK;
}

extern "C" FatResult fat_sync(FatFile* fp) {
    FatResult r = validate(fp);
    if(r != FR_OK) return r;
    // Only a modified file touches the disk, in this order: buffer, then entry, then volume. The
    // flag clears only when all three succeed, so a failed sync can be retried.
    if(fp->flag & FA_MODIFIED) {
        FatVolume* fs = fp->obj.fs;
        if((r = flush_buf(fp)) != FR_OK) return r;
        fp->obj.attr |= FAT_AM_ARC;
        if((r = dir_update(fs, &fp->obj, true)) != FR_OK) return r;
        if((r = volume_sync(fs)) != FR_OK) return r;
        fp->flag &= (uint8_t)~FA_MODIFIED;
    }
    return FR_OK;
}

extern "C" FatResult fat_close(FatFile* fp) {
    FatResult r = fat_sync(fp);
    // The handle is released on success or on an internal or disk error. Any other result leaves
    // it open.
    if(r == FR_OK || r == FR_INT_ERR || r == FR_DISK_ERR) {
        if(fp && obj_valid(&fp->obj)) fp->obj.fs = nullptr;
    }
    return r;
}

extern "C" uint64_t fat_tell(const FatFile* fp) {
    return fp ? fp->fptr : 0;
}
extern "C" uint64_t fat_size(const FatFile* fp) {
    return fp ? fp->obj.size : 0;
}
extern "C" int fat_eof(const FatFile* fp) {
    // A null handle counts as being at end of file.
    return fp ? fp->fptr == fp->obj.size : 1;
}
