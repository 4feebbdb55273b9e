// SD back end: the FS_Api table over the FAT library, card formatting and partitioning.

#include "storage_ext.h"

#include "sd_block_device.h"

#include <core/check.h>
#include <core/log.h>

#include <cstdio>
#include <cstring>
#include <type_traits>

#define TAG "StorageExt"

namespace {

// 524288 sectors of 512 bytes, which is 256 MiB: the size `storage_ext_mk_partitions` gives the
// backup partition.
constexpr uint64_t kBackupSectors = 524288; // 256 MiB
// The scratch buffer for mkfs and fdisk lives on the stack of whichever call uses it.
constexpr uint32_t kWorkArea = 512;
// Written as the volume label after formatting; together with the two-character drive prefix it
// must fit the 16-byte buffer in `ext_format`.
constexpr const char* kVolumeLabel = "Korvane SD";

// Per-partition state: the FAT volume object and the 4-byte drive path that `fat_link_driver`
// writes in `storage_ext_init`. `ext_format` reads the path's first character as the drive
// character.
struct SDData {
    FatVolume fs;
    char path[4];
};

SDData* sd_data(StorageData* storage) {
    return static_cast<SDData*>(storage->data);
}

// Stores both the raw FAT code and its mapped `FS_Error` on the File; returns true only for
// `FR_OK`.
bool set_result(File* file, FatResult result) {
    file->internal_error_id = int32_t(result);
    file->error_id = storage_ext_parse_error(result);
    return result == FR_OK;
}

// Access bits and one open-mode bit are OR-ed together; for example, `FSAM_READ` with
// `FSOM_CREATE_NEW` gives `FAT_READ|FAT_CREATE_NEW`.
uint8_t fat_mode(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    uint8_t mode = 0;
    if(access_mode & FSAM_READ) mode |= FAT_READ;
    if(access_mode & FSAM_WRITE) mode |= FAT_WRITE;
    switch(open_mode) {
    case FSOM_OPEN_EXISTING: mode |= FAT_OPEN_EXISTING; break;
    case FSOM_OPEN_ALWAYS: mode |= FAT_OPEN_ALWAYS; break;
    case FSOM_OPEN_APPEND: mode |= FAT_OPEN_APPEND; break;
    case FSOM_CREATE_NEW: mode |= FAT_CREATE_NEW; break;
    case FSOM_CREATE_ALWAYS: mode |= FAT_CREATE_ALWAYS; break;
    }
    return mode;
}

// Both casts look the record up and abort through `quon_check` inside
// `storage_get_storage_file_data` when it is missing.
FatFile* file_of(StorageData* storage, File* file) {
    return static_cast<FatFile*>(storage_get_storage_file_data(file, storage));
}

FatDir* dir_of(StorageData* storage, File* file) {
    return static_cast<FatDir*>(storage_get_storage_file_data(file, storage));
}

/* files */

bool ext_file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                   FS_OpenMode open_mode) {
    // The FatFile is attached to the record before the open is tried, so the record holds it
    // whether the open succeeds or not.
    auto* object = new FatFile{};
    storage_set_storage_file_data(file, object, storage);
    return set_result(file, fat_open(object, path, fat_mode(access_mode, open_mode)));
}

bool ext_file_close(StorageData* storage, File* file) {
    FatFile* object = file_of(storage, file);
    // The result is taken before the delete; the object is freed and the record cleared even when
    // `fat_close` fails.
    const bool result = set_result(file, fat_close(object));
    delete object;
    storage_set_storage_file_data(file, nullptr, storage);
    return result;
}

uint16_t ext_file_read(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read) {
    uint32_t done = 0;
    // Returns the bytes actually moved even when the call fails, with the error left on the File.
    // The count fits 16 bits because the request does.
    set_result(file, fat_read(file_of(storage, file), buff, bytes_to_read, &done));
    return uint16_t(done);
}

uint16_t ext_file_write(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write) {
    uint32_t done = 0;
    set_result(file, fat_write(file_of(storage, file), buff, bytes_to_write, &done));
    return uint16_t(done);
}

bool ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FatFile* object = file_of(storage, file);
    // Example: with tell at 1000 and offset 24, a relative seek goes to 1024.
    const uint64_t target = from_start ? offset : fat_tell(object) + offset; // relative: forward only
    return set_result(file, fat_lseek(object, target));
}

uint64_t ext_file_tell(StorageData* storage, File* file) {
    // Tell, size and eof cannot fail here, so each sets `FR_OK` and clears the File's previous
    // error.
    set_result(file, FR_OK);
    return fat_tell(file_of(storage, file));
}

bool ext_file_truncate(StorageData* storage, File* file) {
    return set_result(file, fat_truncate(file_of(storage, file)));
}

uint64_t ext_file_size(StorageData* storage, File* file) {
    set_result(file, FR_OK);
    return fat_size(file_of(storage, file));
}

bool ext_file_sync(StorageData* storage, File* file) {
    return set_result(file, fat_sync(file_of(storage, file)));
}

bool ext_file_eof(StorageData* storage, File* file) {
    set_result(file, FR_OK);
    return fat_eof(file_of(storage, file)) != 0;
}

/* directories */

bool ext_dir_open(StorageData* storage, File* file, const char* path) {
    auto* object = new FatDir{};
    storage_set_storage_file_data(file, object, storage);
    return set_result(file, fat_opendir(object, path));
}

bool ext_dir_close(StorageData* storage, File* file) {
    FatDir* object = dir_of(storage, file);
    const bool result = set_result(file, fat_closedir(object));
    delete object;
    storage_set_storage_file_data(file, nullptr, storage);
    return result;
}

void fill_info(const FatFileInfo& entry, FileInfo* fileinfo) {
    if(!fileinfo) return;
    // Folders are reported with size 0 whatever the entry holds.
    fileinfo->flags = (entry.fattrib & FAT_AM_DIR) ? FSF_DIRECTORY : 0;
    fileinfo->size = (entry.fattrib & FAT_AM_DIR) ? 0 : entry.fsize;
}

bool ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FatFileInfo entry{};
    if(!set_result(file, fat_readdir(dir_of(storage, file), &entry))) return false;
    // An empty name from a successful read marks the end of the folder. `set_result` has already
    // stored `FR_OK` in `internal_error_id`; only `error_id` becomes `FSE_NOT_EXIST`, which is
    // what `StorageWalk` takes as end of folder.
    if(entry.fname[0] == '\0') {
        file->error_id = FSE_NOT_EXIST; // end of the directory
        return false;
    }
    fill_info(entry, fileinfo);
    // With `name_length` 8, "longname.txt" is stored as "longnam" plus the terminator. A null name
    // or zero length skips the copy, as `reopen_parent` relies on.
    if(name && name_length > 0) {
        std::strncpy(name, entry.fname, name_length - 1);
        name[name_length - 1] = '\0';
    }
    return true;
}

bool ext_dir_rewind(StorageData* storage, File* file) {
    return set_result(file, fat_rewinddir(dir_of(storage, file)));
}

/* common */

FS_Error ext_common_stat(StorageData*, const char* path, FileInfo* fileinfo) {
    FatFileInfo entry{};
    const FatResult result = fat_stat(path, &entry);
    if(result == FR_OK) fill_info(entry, fileinfo);
    return storage_ext_parse_error(result);
}

FS_Error ext_common_remove(StorageData*, const char* path) {
    return storage_ext_parse_error(fat_unlink(path));
}

FS_Error ext_common_mkdir(StorageData*, const char* path) {
    return storage_ext_parse_error(fat_mkdir(path));
}

// The path argument is not used; the partition's own drive is queried. The first two FAT entries
// are reserved, so the total is (`n_fatent` - 2) clusters. Each cluster is `csize` sectors of 512
// bytes; for example, `csize` 64 makes a 32768-byte cluster.
FS_Error ext_common_fs_info(StorageData* storage, const char*, uint64_t* total_space, uint64_t* free_space) {
    uint32_t free_clusters = 0;
    FatVolume* fs = nullptr;
    const FatResult result = fat_getfree(sd_data(storage)->path, &free_clusters, &fs);
    if(result == FR_OK) {
        const uint64_t cluster_bytes = uint64_t(fs->csize) * 512;
        if(total_space) *total_space = uint64_t(fs->n_fatent - 2) * cluster_bytes;
        if(free_space) *free_space = uint64_t(free_clusters) * cluster_bytes;
    }
    return storage_ext_parse_error(result);
}

bool ext_equivalent_path(const char* path1, const char* path2) {
    // Whole-string, case-blind compare: "/ext/A.TXT" and "/ext/a.txt" count as the same path.
    return strcasecmp(path1, path2) == 0;
}

/* partition */

FS_Error ext_mount(StorageData* storage) {
    SDData* data = sd_data(storage);
    // Mounts with 1, unlike the 0 in `ext_format` that only registers the volume.
    const FatResult result = fat_mount(&data->fs, data->path, 1);
    if(result == FR_OK) {
        storage->status = StorageStatusOK;
    } else {
        // Leave no half-registered volume behind; keep a reason for the start-up log.
        fat_unmount(data->path);
        // A missing filesystem gives NoFS; every other failure gives NotAccessible.
        storage->status = result == FR_NO_FILESYSTEM ? StorageStatusNoFS : StorageStatusNotAccessible;
    }
    return storage_ext_parse_error(result);
}

FS_Error ext_unmount(StorageData* storage) {
    const FatResult result = fat_unmount(sd_data(storage)->path);
    // Status goes back to NotReady only when the unmount succeeds.
    if(result == FR_OK) storage->status = StorageStatusNotReady;
    return storage_ext_parse_error(result);
}

// Status moves through the steps: NotAccessible during mkfs, NoFS after it, NotMounted after the
// label, OK after the mount. An early return leaves the status of the last step reached, which
// shows where formatting stopped.
FS_Error ext_format(StorageData* storage) {
    SDData* data = sd_data(storage);
    uint8_t work[kWorkArea];
    storage->status = StorageStatusNotAccessible;
    fat_unmount(data->path);
    FatMkfsParam options{};
    options.fmt = FAT_FM_ANY;
    FatResult result = fat_mkfs(data->path, &options, work, sizeof(work));
    if(result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusNoFS;

    fat_mount(&data->fs, data->path, 0); // registers the volume for the label write
    char label[16];
    // The drive character followed by ':' picks the volume the label is written to.
    std::snprintf(label, sizeof(label), "%c:%s", data->path[0], kVolumeLabel);
    result = fat_setlabel(label);
    if(result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusNotMounted;

    result = fat_mount(&data->fs, data->path, 1);
    if(result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusOK;
    return FSE_OK;
}

// The card's identity as the hardware layer reports it, copied into the storage's info record:
// the one place the two records meet. The fields must keep the same shape in both.
#define SAME_FIELD(field)                                                                                              \
    static_assert(std::is_same_v<decltype(SDInfo::field), decltype(QuonHalSdInfo::field)>,                             \
                  "SDInfo." #field " differs from the hardware layer's card identity")
SAME_FIELD(manufacturer_id);
SAME_FIELD(oem_id);
SAME_FIELD(product_name);
SAME_FIELD(product_revision_major);
SAME_FIELD(product_revision_minor);
SAME_FIELD(product_serial_number);
SAME_FIELD(manufacturing_month);
SAME_FIELD(manufacturing_year);
#undef SAME_FIELD

// The `static_assert`s above hold the field types equal in both records, so copying each array by
// the `SDInfo` size copies the whole field.
void sd_info_set_card_identity(SDInfo* info, const QuonHalSdInfo& card) {
    info->manufacturer_id = card.manufacturer_id;
    std::memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
    std::memcpy(info->product_name, card.product_name, sizeof(info->product_name));
    info->product_revision_major = card.product_revision_major;
    info->product_revision_minor = card.product_revision_minor;
    info->product_serial_number = card.product_serial_number;
    info->manufacturing_month = card.manufacturing_month;
    info->manufacturing_year = card.manufacturing_year;
}

FS_Error ext_info(StorageData* storage, SDInfo* info) {
    SDData* data = sd_data(storage);
    // Zeroed first: if the label or free-space query fails, the filesystem fields stay zero while
    // the card identity below is still filled. The returned error comes from the FAT queries only;
    // a failed card query is not reported.
    std::memset(info, 0, sizeof(*info));
    FatResult result = fat_getlabel(data->path, info->label, nullptr);
    if(result == FR_OK) {
        uint32_t free_clusters = 0;
        FatVolume* fs = nullptr;
        result = fat_getfree(data->path, &free_clusters, &fs);
        if(result == FR_OK) {
            switch(fat_volume_type(fs)) {
            case FAT_FS_FAT12: info->fs_type = FST_FAT12; break;
            case FAT_FS_FAT16: info->fs_type = FST_FAT16; break;
            case FAT_FS_FAT32: info->fs_type = FST_FAT32; break;
            case FAT_FS_EXFAT: info->fs_type = FST_EXFAT; break;
            default: info->fs_type = FST_UNKNOWN; break;
            }
            info->kb_total = uint32_t((uint64_t(fs->n_fatent - 2) * fs->csize / 1024) * 512);
            info->kb_free = uint32_t((uint64_t(free_clusters) * fs->csize / 1024) * 512);
            info->cluster_size = uint16_t(fs->csize);
            // The sector size is fixed at 512, the same figure `ext_common_fs_info` uses.
            info->sector_size = 512;
        }
    }
    const StorageBlockDevice* card = storage_block_device_get();
    QuonHalSdInfo card_info{};
    if(card->get_card_info(&card_info, card->context)) sd_info_set_card_identity(info, card_info);
    return storage_ext_parse_error(result);
}

const char* ext_prefix(StorageData* storage) {
    return sd_data(storage)->path;
}

// One table serves both partitions; each entry works on the `StorageData` it is given.
const FS_Api fs_api = {
    .file = {ext_file_open, ext_file_close, ext_file_read, ext_file_write, ext_file_seek, ext_file_tell,
             ext_file_truncate, ext_file_size, ext_file_sync, ext_file_eof},
    .dir = {ext_dir_open, ext_dir_close, ext_dir_read, ext_dir_rewind},
    .common = {ext_common_stat, ext_common_remove, ext_common_mkdir, ext_common_fs_info, ext_equivalent_path},
    .storage = {ext_mount, ext_unmount, ext_format, ext_info, ext_prefix},
};

} // namespace

// Several FAT codes share one result: `FR_NO_FILE`, `FR_NO_PATH` and `FR_NO_FILESYSTEM` all give
// `FSE_NOT_EXIST`, and any code not listed gives `FSE_INTERNAL`.
FS_Error storage_ext_parse_error(FatResult result) {
    switch(result) {
    case FR_OK: return FSE_OK;
    case FR_NOT_READY: return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM: return FSE_NOT_EXIST;
    case FR_INVALID_NAME: return FSE_INVALID_NAME;
    case FR_DENIED: return FSE_DENIED;
    case FR_EXIST: return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER: return FSE_INVALID_PARAMETER;
    default: return FSE_INTERNAL;
    }
}

// `storage_srv` passes lun 0 for the backup and 1 for the external partition. A failed driver link
// aborts.
void storage_ext_init(StorageData* storage, uint8_t lun) {
    auto* data = new SDData{};
    quon_check(fat_link_driver(storage_ext_disk_driver(), lun, data->path) == 0);
    storage->data = data;
    storage->fs_api = &fs_api;
}

int storage_ext_init_bsp(void) {
    const StorageBlockDevice* card = storage_block_device_get();
    // Returns 0 on success and 1 on failure; `storage_app_start` treats any non-zero value as
    // fatal for start-up.
    return card->init_card(card->context) ? 0 : 1;
}

FS_Error storage_ext_mk_partitions(void) {
    const FatDiskDriver* driver = storage_ext_disk_driver();
    uint64_t sectors = 0;
    // Lun 0 is passed, and the disk layer ignores it anyway.
    const FatDiskResult ioctl = driver->ops->ioctl(driver->context, 0, FAT_GET_SECTOR_COUNT, &sectors);
    if(ioctl != FAT_RES_OK) {
        QUON_LOG_E(TAG, "disk_ioctl failed: %d", int(ioctl));
        return FSE_INTERNAL;
    }
    // A card of 524388 sectors or fewer is refused. A card of 1000000 sectors gives partition
    // sizes {524288, 475712}.
    if(sectors <= kBackupSectors + 100) { // sizes of 100 or less would read as percentages
        // The card cannot hold the backup partition and an external one behind it.
        QUON_LOG_E(TAG, "f_fdisk failed: %d", int(FR_INVALID_PARAMETER));
        return FSE_INVALID_PARAMETER;
    }
    uint8_t work[kWorkArea];
    // The backup gets a fixed size and the external partition takes every remaining sector.
    const uint64_t sizes[2] = {kBackupSectors, sectors - kBackupSectors};
    FatResult result = fat_fdisk(0, sizes, work);
    if(result != FR_OK) {
        QUON_LOG_E(TAG, "f_fdisk failed: %d", int(result));
        return storage_ext_parse_error(result);
    }
    FatMkfsParam options{};
    // Both partitions are formatted as exFAT with the same options and work buffer.
    options.fmt = FAT_FM_EXFAT;
    result = fat_mkfs("0:/", &options, work, sizeof(work));
    if(result != FR_OK) {
        QUON_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", int(result));
        return storage_ext_parse_error(result);
    }
    result = fat_mkfs("1:/", &options, work, sizeof(work));
    if(result != FR_OK) {
        QUON_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", int(result));
        return storage_ext_parse_error(result);
    }
    return FSE_OK;
}
