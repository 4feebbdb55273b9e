// Formatting: FAT12/16/32 (type chosen by size) and exFAT, with a 512-byte work area.
#include "internal.h"

using namespace fatlib;

namespace {
// All-zero source buffer; zero_sectors writes from it in chunks of sizeof(kZero) / SS sectors, so
// zeroing never touches the caller's work area.
const uint8_t kZero[16 * 1024] = {};

// Writes zeros over count sectors from start in chunks of at most sizeof(kZero) / SS sectors and
// returns the first failing write's result; a count of 0 writes nothing and returns FR_OK.
FatResult zero_sectors(uint8_t pdrv, uint64_t start, uint64_t count) {
    while(count) {
        uint32_t n = count < sizeof(kZero) / SS ? (uint32_t)count : (uint32_t)(sizeof(kZero) / SS);
        FatResult r = disk_write(pdrv, kZero, start, n);
        if(r != FR_OK) return r;
        start += n;
        count -= n;
    }
    return FR_OK;
}

// Compressed up-case table generator: calls emit for each 16-bit word.
template <typename F>
void upcase_words(F emit) {
    // c visits each of the 65536 code points once, producing the compressed form: a character
    // whose upper case differs is emitted as that upper-case value, a run of two or more
    // self-mapping characters becomes 0xFFFF followed by the run length, and a lone self-mapping
    // character is emitted as itself. For example, if 0x00 up to 0x60 all map to themselves, the
    // words are 0xFFFF, 0x0061.
    uint32_t c = 0;
    while(c < 0x10000) {
        uint16_t u = fat_unicode_upper((uint16_t)c);
        if(u != c) {
            emit(u);
            c++;
            continue;
        }
        uint32_t e = c;
        while(e < 0x10000 && fat_unicode_upper((uint16_t)e) == e) e++;
        if(e - c >= 2) {
            emit(0xFFFF);
            emit((uint16_t)(e - c));
        } else {
            emit((uint16_t)c);
        }
        c = e;
    }
}

// Mixes the current FAT timestamp with a fixed constant, so formats made at different times get
// different serial numbers.
uint32_t vol_serial() {
    return get_fattime_now() ^ 0x4B49564Fu;
}

// Lays out an exFAT volume of sz sectors from base. The boot region and its backup take sectors
// 0-23, and the FAT starts at sector 32. The cluster heap is aligned to au sectors and holds the
// bitmap from cluster 2, then the up-case table, then a one-cluster root directory. w is a
// single-sector work buffer that every step reuses.
FatResult mkfs_exfat(uint8_t pdrv, uint64_t base, uint64_t sz, uint32_t au, uint8_t* w) {
    // Rejects volumes below 4096 sectors or above 0xFFFFFFFF * 8 sectors.
    if(sz < 4096 || sz > 0xFFFFFFFFull * 8) return FR_MKFS_ABORTED;
    // Default sectors per cluster by volume size: 8 up to 524288 sectors, 64 up to 67108864, else
    // 256.
    if(!au) au = sz <= 524288 ? 8 : sz <= 67108864 ? 64 : 256;
    const uint32_t fatoff = 32;
    uint32_t fatlen = 1, heap = 0, nclst = 0;
    // The heap start depends on fatlen, the cluster count on the heap start, and fatlen on the
    // cluster count, so this repeats until the FAT fits. With SS of 512, au=8 and sz=8192:
    // heap=40, nclst=1019, need=8, so fatlen becomes 8; the next round gives heap=40 again, need 8
    // <= 8, and the loop stops.
    for(int it = 0; it < 8; it++) {
        heap = (fatoff + fatlen + au - 1) / au * au;
        if(heap >= sz) return FR_MKFS_ABORTED;
        uint64_t nc = (sz - heap) / au;
        if(nc > 0x7FFFFFFD) nc = 0x7FFFFFFD;
        nclst = (uint32_t)nc;
        // Four bytes per FAT entry, counting the two reserved entries 0 and 1, rounded up to whole
        // sectors.
        uint32_t need = (uint32_t)(((uint64_t)nclst + 2) * 4 + SS - 1) / SS;
        if(need <= fatlen) break;
        fatlen = need;
    }
    uint64_t cb = (uint64_t)au * SS;
    // One bitmap bit per cluster, rounded up to bytes and then to whole clusters.
    uint32_t bm_bytes = (nclst + 7) / 8;
    uint32_t bm_clst = (uint32_t)((bm_bytes + cb - 1) / cb);
    uint32_t up_words = 0;
    uint32_t up_sum = 0;
    // This first generator pass only counts words and computes the table checksum, because the
    // up-case directory entry needs both before the table itself is written. The checksum rotates
    // the sum right by one bit and adds each byte, low byte first.
    upcase_words([&](uint16_t v) {
        up_words++;
        for(int k = 0; k < 2; k++) {
            uint8_t b = (uint8_t)(v >> (8 * k));
            up_sum = ((up_sum & 1) ? 0x80000000u : 0) + (up_sum >> 1) + b;
        }
    });
    uint32_t up_bytes = up_words * 2;
    uint32_t up_clst = (uint32_t)((up_bytes + cb - 1) / cb);
    // For example, bm_clst=1 and up_clst=1 give c_bm=2, c_up=3 and c_root=4.
    uint32_t c_bm = 2, c_up = c_bm + bm_clst, c_root = c_up + up_clst;
    // Clusters taken by the bitmap, the up-case table and the root directory; at least 8 more must
    // remain free or formatting aborts.
    uint32_t used = bm_clst + up_clst + 1;
    if(used + 8 > nclst) return FR_MKFS_ABORTED;
    // Converts a cluster number to an absolute sector; cluster 2 is the first sector of the heap.
    auto csect = [&](uint32_t c) { return base + heap + (uint64_t)(c - 2) * au; };
    FatResult r;
    // FAT
    if((r = zero_sectors(pdrv, base + fatoff, fatlen)) != FR_OK) return r;
    uint32_t last = c_root;
    // Each FAT sector holds SS / 4 entries. The bitmap and up-case clusters each form a chain to
    // the next cluster, and the last cluster of each chain gets 0xFFFFFFFF. In the 2/3/4 example,
    // entries 2, 3 and 4 are all end-of-chain, because each chain is one cluster long.
    for(uint32_t s = 0; s <= last / (SS / 4); s++) {
        memset(w, 0, SS);
        for(uint32_t i = 0; i < SS / 4; i++) {
            uint32_t c = s * (SS / 4) + i, v = 0;
            if(c == 0)
                v = 0xFFFFFFF8;
            else if(c == 1)
                v = 0xFFFFFFFF;
            else if(c >= c_bm && c < c_up)
                v = c + 1 == c_up ? 0xFFFFFFFF : c + 1;
            else if(c >= c_up && c < c_root)
                v = c + 1 == c_root ? 0xFFFFFFFF : c + 1;
            else if(c == c_root)
                v = 0xFFFFFFFF;
            st32(w + 4 * i, v);
        }
        if((r = disk_write(pdrv, w, base + fatoff + s, 1)) != FR_OK) return r;
    }
    // Allocation bitmap
    for(uint64_t s = 0; s < (uint64_t)bm_clst * au; s++) {
        memset(w, 0, SS);
        for(uint32_t i = 0; i < SS * 8; i++) {
            // Bit k stands for cluster k + 2, so setting the bits below used marks exactly the
            // bitmap, up-case and root clusters as allocated.
            uint64_t bit = s * SS * 8 + i;
            if(bit < used) w[i / 8] |= (uint8_t)(1u << (i % 8));
        }
        if((r = disk_write(pdrv, w, csect(c_bm) + s, 1)) != FR_OK) return r;
    }
    // Up-case table
    {
        // Second generator pass: words are packed into w and each full sector is flushed. The
        // lambda cannot return early, so the first write error is kept in wr and later flushes are
        // skipped.
        uint32_t pos = 0;
        uint64_t sect = csect(c_up);
        memset(w, 0, SS);
        FatResult wr = FR_OK;
        upcase_words([&](uint16_t v) {
            st16(w + pos, v);
            pos += 2;
            if(pos == SS) {
                if(wr == FR_OK) wr = disk_write(pdrv, w, sect++, 1);
                pos = 0;
                memset(w, 0, SS);
            }
        });
        if(wr != FR_OK) return wr;
        uint64_t end = csect(c_up) + (uint64_t)up_clst * au;
        // Flushes a partly filled last sector, then zeroes the rest of the up-case clusters.
        if(pos && (r = disk_write(pdrv, w, sect++, 1)) != FR_OK) return r;
        if((r = zero_sectors(pdrv, sect, end - sect)) != FR_OK) return r;
    }
    // Root directory
    if((r = zero_sectors(pdrv, csect(c_root), au)) != FR_OK) return r;
    // The volume label entry comes first (empty until a label is set), then the bitmap and the
    // up-case table: tools such as dump.exfat read the root's entries by position.
    memset(w, 0, SS);
    uint8_t* label = w;
    uint8_t* bitmap = w + DIR_ENTRY_SIZE;
    uint8_t* upcase = w + 2 * DIR_ENTRY_SIZE;
    // The label entry keeps a zero length from the memset, which reads as no label.
    label[exent::TYPE] = exent::TYPE_LABEL;
    bitmap[exent::TYPE] = exent::TYPE_BITMAP;
    st32(bitmap + exent::FIRST_CLUSTER, c_bm);
    st64(bitmap + exent::DATA_LENGTH, bm_bytes);
    upcase[exent::TYPE] = exent::TYPE_UPCASE;
    st32(upcase + exent::TABLE_CHECKSUM, up_sum);
    st32(upcase + exent::FIRST_CLUSTER, c_up);
    st64(upcase + exent::DATA_LENGTH, up_bytes);
    if((r = disk_write(pdrv, w, csect(c_root), 1)) != FR_OK) return r;
    // Boot region (main and backup) with the checksum sector.
    uint32_t sum = 0;
    // Boot region checksum: rotate right by one bit and add each byte of sectors 0-10, skipping
    // VolumeFlags and PercentInUse in sector 0 only.
    auto add = [&](const uint8_t* p, bool first) {
        for(uint32_t i = 0; i < SS; i++) {
            if(first && (i == exboot::VOLUME_FLAGS || i == exboot::VOLUME_FLAGS + 1 || i == exboot::PERCENT_IN_USE))
                continue;
            sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + p[i];
        }
    };
    // Each sector is written to both the main region (sector s) and the backup region (s + 12).
    // Sectors are built in order, so sum is complete when sector 11 is filled.
    for(uint32_t s = 0; s < exboot::REGION_SECTORS; s++) {
        memset(w, 0, SS);
        if(s == 0) {
            w[0] = 0xEB;
            w[1] = 0x76;
            w[2] = 0x90;
            memcpy(w + exboot::FS_NAME, "EXFAT   ", 8);
            st64(w + exboot::PARTITION_OFFSET, base);
            st64(w + exboot::VOLUME_LENGTH, sz);
            st32(w + exboot::FAT_OFFSET, fatoff);
            st32(w + exboot::FAT_LENGTH, fatlen);
            st32(w + exboot::HEAP_OFFSET, heap);
            st32(w + exboot::CLUSTER_COUNT, nclst);
            st32(w + exboot::ROOT_CLUSTER, c_root);
            st32(w + exboot::SERIAL, vol_serial());
            st16(w + exboot::REVISION, 0x0100);
            w[exboot::BYTES_PER_SECTOR_SHIFT] = 9;
            // Smallest sh with 2^sh >= au, which is log2(au) for the power-of-two sizes fat_mkfs
            // passes.
            uint32_t sh = 0;
            while((1u << sh) < au) sh++;
            w[exboot::SECTORS_PER_CLUSTER_SHIFT] = (uint8_t)sh;
            w[exboot::NUM_FATS] = 1;
            w[exboot::DRIVE_SELECT] = 0x80;
            // Whole percent of clusters in use, rounded down: 3 of 1019 clusters gives 0.
            w[exboot::PERCENT_IN_USE] = (uint8_t)((uint64_t)used * 100 / nclst);
            for(int i = exboot::BOOT_CODE; i < SIGNATURE_55AA; i++) w[i] = 0xF4;
            w[SIGNATURE_55AA] = 0x55;
            w[SIGNATURE_55AA + 1] = 0xAA;
        } else if(s <= exboot::LAST_EXTENDED_BOOT_SECTOR) {
            w[SIGNATURE_55AA] = 0x55;
            w[SIGNATURE_55AA + 1] = 0xAA;
        } else if(s == exboot::CHECKSUM_SECTOR) {
            // The checksum sector repeats the 32-bit sum across all SS bytes.
            for(uint32_t i = 0; i < SS; i += 4) st32(w + i, sum);
        }
        // Sector 0 is summed without its volatile fields; the checksum sector itself is never
        // summed.
        if(s < exboot::CHECKSUM_SECTOR) add(w, s == 0);
        if((r = disk_write(pdrv, w, base + s, 1)) != FR_OK) return r;
        if((r = disk_write(pdrv, w, base + exboot::REGION_SECTORS + s, 1)) != FR_OK) return r;
    }
    // Zeroes sectors 24 to 31, between the end of the backup region and the FAT at sector 32.
    return zero_sectors(pdrv, base + 2 * exboot::REGION_SECTORS, fatoff - 2 * exboot::REGION_SECTORS);
}

// Chooses FAT12, FAT16 or FAT32 and a cluster size for sz sectors from base, then writes the
// reserved sectors, the FATs and an empty root. *type_out is set only when this returns FR_OK.
FatResult mkfs_fat(uint8_t pdrv, uint64_t base, uint64_t sz, uint8_t fmt, const FatMkfsParam* opt, uint8_t* w,
                   uint8_t* type_out) {
    if(sz > 0xFFFFFFFFull) sz = 0xFFFFFFFFull;
    // FAT32 is chosen when it is the only FAT form allowed, or when both are allowed and the
    // volume has at least 0x40000 sectors.
    bool fat32 = (fmt & FAT_FM_FAT32) && (!(fmt & FAT_FM_FAT) || sz >= 0x40000);
    uint32_t n_fats = opt && opt->n_fat ? opt->n_fat : 2;
    if(n_fats > 2) return FR_INVALID_PARAMETER;
    // au is converted from bytes to sectors, and 0 means choose one. A given au must be a power of
    // two of at most 128 sectors; an au_size below SS gives 0 and is also treated as "choose".
    uint32_t au = opt && opt->au_size ? opt->au_size / SS : 0;
    if(au & (au - 1) || au > 128) return FR_INVALID_PARAMETER;
    uint8_t type = 0;
    uint32_t nrsv = 0, nroot = 0, fsize = 0, nclst = 0, rootsec = 0;
    // If the cluster count falls outside the chosen type, au is halved (FAT32 too few clusters) or
    // doubled (FAT16 too many) and the layout is retried, but only when the caller did not fix
    // au_size; there are at most 16 attempts.
    for(int attempt = 0; attempt < 16; attempt++) {
        if(fat32) {
            type = FAT_FS_FAT32;
            if(!au) au = sz <= 532480 ? 1 : sz <= 16777216 ? 8 : sz <= 33554432 ? 16 : sz <= 67108864 ? 32 : 64;
            nrsv = 32;
            nroot = 0;
        } else {
            if(!au) {
                // Small volumes double au until sz / au is at most 4148. For sz=8400: 8400 and
                // then 4200 are too many, so au ends at 4.
                if(sz <= 8400) {
                    au = 1;
                    while(au < 128 && sz / au > 4084 + 64) au <<= 1;
                } else
                    au = sz <= 32680     ? 2
                         : sz <= 262144  ? 4
                         : sz <= 524288  ? 8
                         : sz <= 1048576 ? 16
                         : sz <= 2097152 ? 32
                                         : 64;
            }
            nrsv = 1;
            nroot = opt && opt->n_root ? opt->n_root : 512;
            // The root directory must fill whole sectors of SS / 32 entries each.
            if(nroot % (SS / DIR_ENTRY_SIZE)) return FR_INVALID_PARAMETER;
        }
        rootsec = nroot * DIR_ENTRY_SIZE / SS;
        fsize = 1;
        // The same fixed-point search as in exFAT, with 1.5 bytes per entry for FAT12, 2 for FAT16
        // and 4 for FAT32. For sz=8400, au=4 and 512 root entries with SS of 512: fsize=1 gives
        // 2091 clusters and 7 sectors; fsize=7 gives 2088 clusters, still 7 sectors, so the loop
        // stops.
        for(int k = 0; k < 8; k++) {
            uint64_t sys = (uint64_t)nrsv + (uint64_t)n_fats * fsize + rootsec;
            if(sys >= sz) return FR_MKFS_ABORTED;
            nclst = (uint32_t)((sz - sys) / au);
            uint64_t need = fat32               ? ((uint64_t)nclst + 2) * 4
                            : nclst + 2 <= 4086 ? (((uint64_t)nclst + 2) * 3 + 1) / 2
                                                : ((uint64_t)nclst + 2) * 2;
            uint32_t f = (uint32_t)((need + SS - 1) / SS);
            if(f <= fsize) break;
            fsize = f;
        }
        if(fat32) {
            // FAT32 needs at least 65525 clusters; FAT12 stops at 4084 clusters and FAT16 covers
            // 4085 to 65524.
            if(nclst < 65525) {
                if(au > 1 && !(opt && opt->au_size)) {
                    au >>= 1;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            break;
        }
        if(nclst <= 4084) {
            type = FAT_FS_FAT12;
            break;
        }
        if(nclst > 65524) {
            if(au < 128 && !(opt && opt->au_size)) {
                au <<= 1;
                continue;
            }
            return FR_MKFS_ABORTED;
        }
        type = FAT_FS_FAT16;
        break;
    }
    // type stays 0 only if all 16 attempts ran out; fewer than 16 clusters is refused for every
    // type.
    if(!type || nclst < 16) return FR_MKFS_ABORTED;
    // Recompute the FAT size for the final type (FAT12 packs tighter).
    FatResult r;
    // Reserved sectors, then the FAT copies, then the fixed root area (0 sectors on FAT32), then
    // the data area.
    uint64_t fatbase = base + nrsv;
    uint64_t rootbase = fatbase + (uint64_t)n_fats * fsize;
    uint64_t database = rootbase + rootsec;
    // Boot sector
    memset(w, 0, SS);
    w[0] = 0xEB;
    // The jump target differs because the FAT32 parameter block is longer.
    w[1] = fat32 ? 0x58 : 0x3C;
    w[2] = 0x90;
    memcpy(w + bpb::OEM_NAME, "MSWIN4.1", 8);
    st16(w + bpb::BYTES_PER_SECTOR, SS);
    w[bpb::SECTORS_PER_CLUSTER] = (uint8_t)au;
    st16(w + bpb::RESERVED_SECTORS, (uint16_t)nrsv);
    w[bpb::NUM_FATS] = (uint8_t)n_fats;
    st16(w + bpb::ROOT_ENTRIES, (uint16_t)nroot);
    // The 16-bit total is used only for FAT12/16 below 65536 sectors; otherwise the 32-bit field
    // holds the count.
    if(sz < 0x10000 && !fat32)
        st16(w + bpb::TOTAL_SECTORS16, (uint16_t)sz);
    else
        st32(w + bpb::TOTAL_SECTORS32, (uint32_t)sz);
    w[bpb::MEDIA] = 0xF8;
    st16(w + bpb::SECTORS_PER_TRACK, 63);
    st16(w + bpb::NUM_HEADS, 255);
    // Hidden sectors record where the partition starts on the disk.
    st32(w + bpb::HIDDEN_SECTORS, (uint32_t)base);
    uint32_t vsn = vol_serial();
    if(fat32) {
        st32(w + bpb::FAT_SIZE32, fsize);
        st32(w + bpb::ROOT_CLUSTER32, 2);
        st16(w + bpb::FS_INFO32, bpb::FS_INFO_SECTOR32);
        st16(w + bpb::BACKUP_BOOT32, bpb::BACKUP_BOOT_SECTOR32);
        w[bpb::DRIVE_NUMBER32] = 0x80;
        w[bpb::BOOT_SIG32] = bpb::EXTENDED_BOOT_SIG;
        st32(w + bpb::VOLUME_ID32, vsn);
        memcpy(w + bpb::VOLUME_LABEL32, "NO NAME    ", bpb::LABEL_LENGTH);
        memcpy(w + bpb::FS_TYPE32, "FAT32   ", 8);
    } else {
        st16(w + bpb::FAT_SIZE16, (uint16_t)fsize);
        w[bpb::DRIVE_NUMBER] = 0x80;
        w[bpb::BOOT_SIG] = bpb::EXTENDED_BOOT_SIG;
        st32(w + bpb::VOLUME_ID, vsn);
        memcpy(w + bpb::VOLUME_LABEL, "NO NAME    ", bpb::LABEL_LENGTH);
        memcpy(w + bpb::FS_TYPE, type == FAT_FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
    }
    w[SIGNATURE_55AA] = 0x55;
    w[SIGNATURE_55AA + 1] = 0xAA;
    // Zeroes all reserved sectors first (32 on FAT32, covering FSInfo at 1 and the backup at 6),
    // then writes the boot sector over sector 0.
    if((r = zero_sectors(pdrv, base, nrsv)) != FR_OK) return r;
    if((r = disk_write(pdrv, w, base, 1)) != FR_OK) return r;
    if(fat32) {
        // The backup boot region mirrors sectors 0 (boot), 1 (FSInfo) and 2 (empty, signed).
        const uint64_t backup = base + bpb::BACKUP_BOOT_SECTOR32;
        if((r = disk_write(pdrv, w, backup, 1)) != FR_OK) return r;
        memset(w, 0, SS);
        st32(w + fsinfo::LEAD_SIG, fsinfo::LEAD_SIG_VALUE);
        st32(w + fsinfo::STRUCT_SIG, fsinfo::STRUCT_SIG_VALUE);
        // Cluster 2 already holds the root, so one cluster is in use and the next-free hint is 3.
        st32(w + fsinfo::FREE_COUNT, nclst - 1);
        st32(w + fsinfo::NEXT_FREE, 3);
        st32(w + fsinfo::TRAIL_SIG, fsinfo::TRAIL_SIG_VALUE);
        if((r = disk_write(pdrv, w, base + bpb::FS_INFO_SECTOR32, 1)) != FR_OK) return r;
        if((r = disk_write(pdrv, w, backup + bpb::FS_INFO_SECTOR32, 1)) != FR_OK) return r;
        memset(w, 0, SS);
        w[SIGNATURE_55AA] = 0x55;
        w[SIGNATURE_55AA + 1] = 0xAA;
        if((r = disk_write(pdrv, w, base + 2, 1)) != FR_OK) return r;
        if((r = disk_write(pdrv, w, backup + 2, 1)) != FR_OK) return r;
    }
    // FATs
    for(uint32_t i = 0; i < n_fats; i++) {
        uint64_t f = fatbase + (uint64_t)i * fsize;
        if((r = zero_sectors(pdrv, f, fsize)) != FR_OK) return r;
        memset(w, 0, SS);
        if(type == FAT_FS_FAT12) {
            w[0] = 0xF8;
            w[1] = 0xFF;
            w[2] = 0xFF;
        } else if(type == FAT_FS_FAT16) {
            st16(w, 0xFFF8);
            st16(w + 2, 0xFFFF);
        } else {
            st32(w, 0x0FFFFFF8);
            st32(w + 4, 0x0FFFFFFF);
            st32(w + 8, 0x0FFFFFFF);
        }
        if((r = disk_write(pdrv, w, f, 1)) != FR_OK) return r;
    }
    // Root directory
    if((r = zero_sectors(pdrv, fat32 ? database : rootbase, fat32 ? au : rootsec)) != FR_OK) return r;
    *type_out = type;
    return FR_OK;
}
} // namespace

// Needs a work buffer of at least SS bytes. It resolves the volume number from path and forgets
// that volume's mounted state, then always uses physical drive 0. It reads sector 0 to locate the
// target area, formats that area, and for a partition rewrites that partition's type byte.
extern "C" FatResult fat_mkfs(const char* path, const FatMkfsParam* opt, void* work, uint32_t len) {
    if(!work || len < SS) return FR_MKFS_ABORTED;
    uint8_t* w = (uint8_t*)work;
    const char* p = path ? path : "";
    int vol = path_volume(&p);
    if(vol < 0) return FR_INVALID_DRIVE;
    volume_forget(vol);
    const uint8_t pdrv = 0;
    FatDiskStatus st = disk_initialize(pdrv);
    if(st & FAT_STA_NOINIT) return FR_NOT_READY;
    if(st & FAT_STA_PROTECT) return FR_WRITE_PROTECTED;
    uint16_t ss = 0;
    // A failed sector-size query is tolerated; only a reported size other than SS aborts.
    if(disk_ioctl(pdrv, FAT_GET_SECTOR_SIZE, &ss) == FAT_RES_OK && ss != SS) return FR_MKFS_ABORTED;
    uint64_t total = 0;
    if(disk_ioctl(pdrv, FAT_GET_SECTOR_COUNT, &total) != FAT_RES_OK || total < 128) return FR_MKFS_ABORTED;
    FatResult r = disk_read(pdrv, w, 0, 1);
    if(r != FR_OK) return r;
    uint64_t base = 0, sz = total;
    bool partitioned = false;
    // When check_boot_sector returns 2, sector 0 is read as an MBR, and volume vol uses partition
    // entry vol.
    if(check_boot_sector(w) == 2) {
        const uint8_t* pe = w + mbr::PART_TABLE + mbr::PART_ENTRY_SIZE * vol;
        // An entry counts only if both its type and its start are nonzero. Otherwise volume 0 is
        // formatted over the whole disk from sector 0, and any other volume aborts.
        if(pe[mbr::PE_TYPE] && ld32(pe + mbr::PE_LBA_START)) {
            base = ld32(pe + mbr::PE_LBA_START);
            sz = ld32(pe + mbr::PE_LBA_COUNT);
            partitioned = true;
            if(base + sz > total) return FR_MKFS_ABORTED;
        } else if(vol != 0) {
            return FR_MKFS_ABORTED;
        }
    } else if(vol != 0) {
        return FR_MKFS_ABORTED;
    }
    uint8_t fmt = opt && opt->fmt ? opt->fmt : (uint8_t)FAT_FM_ANY;
    uint8_t type = 0;
    // exFAT is chosen when no FAT form is allowed, or when it is allowed and the area has at least
    // 0x4000000 sectors.
    bool exfat = (fmt & FAT_FM_EXFAT) && (!(fmt & (FAT_FM_FAT | FAT_FM_FAT32)) || sz >= 0x4000000);
    if(exfat) {
        uint32_t au = opt && opt->au_size ? opt->au_size / SS : 0;
        if(au & (au - 1)) return FR_INVALID_PARAMETER;
        r = mkfs_exfat(pdrv, base, sz, au, w);
        type = FAT_FS_EXFAT;
    } else if(fmt & (FAT_FM_FAT | FAT_FM_FAT32)) {
        r = mkfs_fat(pdrv, base, sz, fmt, opt, w, &type);
    } else {
        return FR_INVALID_PARAMETER;
    }
    if(r != FR_OK) return r;
    if(partitioned) {
        // w was overwritten during formatting, so the MBR is read again and only the entry's type
        // byte is changed.
        if((r = disk_read(pdrv, w, 0, 1)) != FR_OK) return r;
        uint8_t sys = type == FAT_FS_EXFAT   ? mbr::TYPE_EXFAT
                      : type == FAT_FS_FAT32 ? mbr::TYPE_FAT32_LBA
                      : type == FAT_FS_FAT12 ? mbr::TYPE_FAT12
                      : sz < 0x10000         ? mbr::TYPE_FAT16_SMALL
                                             : mbr::TYPE_FAT16;
        w[mbr::PART_TABLE + mbr::PART_ENTRY_SIZE * vol + mbr::PE_TYPE] = sys;
        if((r = disk_write(pdrv, w, 0, 1)) != FR_OK) return r;
    }
    // A failed sync is reported as FR_DISK_ERR even though every write succeeded.
    return disk_ioctl(pdrv, FAT_CTRL_SYNC, nullptr) == FAT_RES_OK ? FR_OK : FR_DISK_ERR;
}
