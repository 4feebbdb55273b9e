/*
 * Declares the client interface of the storage service: opaque handles, result codes, file and
 * directory calls, path-based common calls, and card and partition control. A caller opens the
 * "storage" record to get a Storage pointer, then gets a File from storage_file_alloc and opens it
 * as a file or as a directory. Failures come back as false, a short count or an FS_Error value.
 * storage_file_get_error and storage_file_get_internal_error report the handle's own error state.
 * Paths name a partition by prefix, and the card calls take "/ext" or "/bkp".
 */
#pragma once

// Storage service: the only owner of the SD card. Every call below is a synchronous request to
// the storage thread; paths are virtual ("/ext/...", "/bkp/...", "/data/...", "/assets/...").
// The calls are the library storage_api; the service thread (storage_srv) is the library storage.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/pubsub.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

// storage_srv publishes its Storage object under this name, and that pointer is the one every call
// below takes.
#define RECORD_STORAGE "storage"

// These are the virtual roots a path must start with; "/ext" and "/bkp" also select the partition
// for the card calls.
#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

// Only opaque pointers cross the interface. Storage is the service object from the record, and
// File is a handle that a caller allocates and frees.
typedef struct Storage Storage;
typedef struct File File;

// FSE_OK is zero, so any nonzero value is a failure. storage_error_get_desc and
// filesystem_api_error_get_desc turn a code into text for logs.
typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    // FSAM_READ_WRITE equals FSAM_READ | FSAM_WRITE (1 | 2 = 3), so the access mode acts as a
    // two-bit mask.
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

// Each open mode is its own bit (1, 2, 4, 8, 16).
typedef enum {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
} FS_OpenMode;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

// This is bit 0 of FileInfo.flags.
#define FSF_DIRECTORY (1U << 0)

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    // The field is a uint8_t rather than the enum, which keeps an event one byte; all five
    // StorageEventType values fit in it.
    uint8_t type; // StorageEventType
} StorageEvent;

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

// storage_sd_info fills this struct for the partition named by its path argument.
typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;
    uint16_t sector_size;
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

/// Service entry (service table): runs forever.
int32_t storage_srv(void* context);

// This forward declaration lets the shell command be declared without including the pipe header.
typedef struct PipeSide PipeSide;
/// The "storage" shell command (command table).
void storage_command(PipeSide* pipe, QuonString* args, void* context);

bool file_info_is_dir(const FileInfo* file_info);
const char* storage_error_get_desc(FS_Error error);
const char* filesystem_api_error_get_desc(FS_Error error);
const char* sd_api_get_fs_type_text(SDFsType fs_type);

// Handles
File* storage_file_alloc(Storage* storage);
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);
/// Raw result code of the file system for the last operation on the handle.
int32_t storage_file_get_internal_error(File* file);

// Files
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
// Files are closed with storage_file_close and directories with storage_dir_close, each on the
// handle it was opened with.
bool storage_file_close(File* file);
// Both calls return the number of bytes actually moved. The storage benchmark treats any count
// short of the request as a failure.
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
// The offset is a uint32_t while tell and size return uint64_t, so one seek reaches at most
// 4294967295 bytes from its base.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);
// This check takes a path rather than a handle, so it needs no File.
bool storage_file_exists(Storage* storage, const char* path);

// Directories
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// name_length is the size of the caller's name buffer; as a uint16_t it is at most 65535.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);
bool storage_dir_exists(Storage* storage, const char* path);

// Common
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
// These calls return FS_Error rather than bool, so the reason for a failure reaches the caller.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* is_read_only);
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
bool storage_common_exists(Storage* storage, const char* path);
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
/// Rewrites `path` in place with the aliases expanded for the calling application.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, QuonString* path);
// The simply_ helpers reduce the outcome to a bool.
bool storage_simply_remove(Storage* storage, const char* path);
bool storage_simply_remove_recursive(Storage* storage, const char* path);
bool storage_simply_mkdir(Storage* storage, const char* path);
// max_len is a uint8_t, so it can never exceed 255.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               QuonString* nextfilename, uint8_t max_len);
QuonPubSub* storage_get_pubsub(Storage* storage);

// Card and partitions ("/ext" or "/bkp"; "/" for make-filesystem)
FS_Error storage_sd_format(Storage* storage, const char* path);
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_status(Storage* storage, const char* path);
// storage_app_start sets the backup read-only once that partition has passed its checks.
void storage_backup_set_readonly(Storage* storage, bool readonly);

#ifdef __cplusplus
}
#endif
