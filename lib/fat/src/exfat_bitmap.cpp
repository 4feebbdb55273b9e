// exFAT allocation bitmap.
#include "internal.h"

namespace fatlib {

// Bitmap bit i (cluster i+2) sits in byte i/8 of the bitmap. With 512-byte sectors, bit 5000 is in
// byte 625, which is in sector bitbase+1.
static uint64_t bit_sector(const FatVolume* fs, uint32_t i) {
    return fs->bitbase + (i / 8) / SS;
}

FatResult bitmap_get(FatVolume* fs, uint32_t clst, bool* used) {
    if(!is_cluster_ok(fs, clst)) return FR_INT_ERR;
    uint32_t i = clst - 2;
    FatResult r;
    const uint8_t* p = cache_get(fs, bit_sector(fs, i), &r);
    if(!p) return r;
    *used = (p[(i / 8) % SS] >> (i % 8)) & 1;
    return FR_OK;
}

FatResult bitmap_set(FatVolume* fs, uint32_t clst, uint32_t count, bool used) {
    // The run may end exactly at n_fatent, because the last valid cluster is n_fatent-1. The
    // 64-bit sum keeps clst+count from wrapping.
    if(!is_cluster_ok(fs, clst) || (uint64_t)clst + count > fs->n_fatent) return FR_INT_ERR;
    uint32_t i = clst - 2;
    FatResult r;
    while(count) {
        uint64_t s = bit_sector(fs, i);
        uint8_t* p = cache_get(fs, s, &r);
        if(!p) return r;
        // There is one cache lookup per sector. The inner loop stops when i reaches a multiple of
        // SS*8 (4096 bits), which is the next sector's first bit; that sector is then fetched and
        // marked dirty on its own.
        do {
            uint8_t m = (uint8_t)(1u << (i % 8));
            uint8_t* b = p + (i / 8) % SS;
            *b = used ? (uint8_t)(*b | m) : (uint8_t)(*b & ~m);
            i++;
            count--;
        } while(count && (i % (SS * 8)) != 0);
        cache_dirty(fs, s);
    }
    return FR_OK;
}

FatResult bitmap_find_free(FatVolume* fs, uint32_t start, uint32_t* found) {
    uint32_t n = fs->n_fatent - 2;
    uint32_t i = (start >= 2 && start < fs->n_fatent) ? start - 2 : 0;
    uint32_t k = 0;
    FatResult r;
    while(k < n) {
        const uint8_t* p = cache_get(fs, bit_sector(fs, i), &r);
        if(!p) return r;
        do {
            uint8_t b = p[(i / 8) % SS];
            // A full byte on a byte boundary is skipped whole, but only when all 8 bits lie inside
            // the bitmap. A partial last byte is checked bit by bit, so bits past n are never
            // returned.
            if(b == 0xFF && (i % 8) == 0 && i + 8 <= n) {
                i += 8;
                k += 8;
            } else {
                if(!((b >> (i % 8)) & 1)) {
                    *found = i + 2;
                    return FR_OK;
                }
                i++;
                k++;
            }
            // Wrapping to 0 breaks to the outer loop so that bit 0's sector gets fetched. k counts
            // the bits checked, so the scan ends after n bits from any start; FR_DENIED means no
            // zero bit was found.
            if(i >= n) {
                i = 0;
                break;
            }
        } while(k < n && (i % (SS * 8)) != 0);
    }
    return FR_DENIED;
}

FatResult bitmap_count_free(FatVolume* fs, uint32_t* nfree) {
    uint32_t n = fs->n_fatent - 2, used = 0;
    FatResult r;
    for(uint32_t i = 0; i < n;) {
        const uint8_t* p = cache_get(fs, bit_sector(fs, i), &r);
        if(!p) return r;
        do {
            uint8_t b = p[(i / 8) % SS];
            // Whole bytes are counted with popcount. A trailing partial byte is counted bit by
            // bit, so padding bits past n never count as used.
            if((i % 8) == 0 && i + 8 <= n) {
                used += (uint32_t)__builtin_popcount(b);
                i += 8;
            } else {
                used += (b >> (i % 8)) & 1;
                i++;
            }
        } while(i < n && (i % (SS * 8)) != 0);
    }
    *nfree = n - used;
    return FR_OK;
}

} // namespace fatlib
