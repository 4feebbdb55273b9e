/*
 * Storage owns one StorageData per partition, indexed by StorageType, and each partition has a
 * back-end FS_Api table, a mount status and a list of StorageFile open records that tie a client's
 * File to the back end's private data. A client fills an SAData payload and SAReturn reply and
 * wraps them with a command in a StorageMessage. The storage thread passes it to
 * storage_process_message, which picks the command's row, checks its rules, calls the back end and
 * writes the reply. Storage's path_aliased and path_storage strings are scratch space reused by
 * every request and reset after each one.
 */
#pragma once

// Inside the storage service: the service object, partitions, open records, the back-end
// operation table and the requests that clients put on the service's queue.

#include "storage.h"

#include <core/event_flag.h>
#include <core/message_queue.h>
#include <core/string.h>
#include <core/thread.h>

#include <list>

// Indexes Storage::storage; ST_MAX is both the array length and the answer for a path with no
// known partition prefix.
typedef enum {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,
} StorageType;

// Only StorageStatusOK lets requests that need a mount run; any other status makes them fail with
// FSE_NOT_READY.
typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

const char* storage_data_status_text(StorageStatus status);

struct File {
    uint32_t file_id; // identity of the service's open record; 0 when none
    FileType type;
    // Written by the rule check for opens and by refused handle requests, so after a false or 0
    // reply it holds the reason.
    FS_Error error_id;
    int32_t internal_error_id;
    Storage* storage;
};

typedef struct StorageData StorageData;

/// Back-end operations of one partition; each receives the partition first.
typedef struct {
    // Runs after the open record is added, so the back end can attach its private object with
    // storage_set_storage_file_data during the open.
    bool (*const open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
    bool (*const close)(StorageData* storage, File* file);
    uint16_t (*const read)(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read);
    uint16_t (*const write)(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write);
    bool (*const seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(StorageData* storage, File* file);
    bool (*const truncate)(StorageData* storage, File* file);
    uint64_t (*const size)(StorageData* storage, File* file);
    bool (*const sync)(StorageData* storage, File* file);
    bool (*const eof)(StorageData* storage, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(StorageData* storage, File* file, const char* path);
    bool (*const close)(StorageData* storage, File* file);
    bool (*const read)(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(StorageData* storage, File* file);
} FS_Dir_Api;

typedef struct {
    // May be given a null fileinfo just to test whether a path exists, as the application-folder
    // check does.
    FS_Error (*const stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(StorageData* storage, const char* path);
    FS_Error (*const mkdir)(StorageData* storage, const char* path);
    FS_Error (*const fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    // Takes no partition and compares two aliased paths; for a subdirectory check both get a
    // trailing slash and the second is cut to the first's length, so "/ext/a/" against "/ext/a/b/"
    // cut to 7 characters compares equal.
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(StorageData* storage);
    FS_Error (*const unmount)(StorageData* storage);
    FS_Error (*const format)(StorageData* storage);
    FS_Error (*const info)(StorageData* storage, SDInfo* info);
    const char* (*const prefix)(StorageData* storage);
} FS_Storage_Api;

typedef struct {
    FS_File_Api file;
    FS_Dir_Api dir;
    FS_Common_Api common;
    FS_Storage_Api storage;
} FS_Api;

typedef struct {
    void (*tick)(StorageData* storage);
} StorageApi;

/// Service-side record of one open file or directory.
typedef struct {
    File* file;
    // Back-end private object of the open file or directory; null until the back end sets it.
    void* file_data;
    // Aliased virtual path owned by the record; storage_path_already_open compares it to refuse
    // opening or removing a path that is held open.
    QuonString* path;
    uint32_t id;
} StorageFile;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data;
    StorageStatus status;
    // Heap-allocated in storage_data_init; std::list keeps record pointers valid while other
    // records are added or erased.
    std::list<StorageFile>* files;
    // Set to the RTC time by writing requests and card operations; the Timestamp command returns
    // it.
    uint32_t timestamp;
    // Writing requests here are refused with FSE_DENIED before their operation runs; the
    // BackupReadOnly command sets the backup partition's flag.
    bool read_only;
};

struct Storage {
    QuonMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    QuonPubSub* pubsub;
    QuonString* path_aliased;
    // The partition's back-end prefix followed by path_aliased minus its first four characters.
    QuonString* path_storage;
    uint32_t next_file_id;
    uint32_t requests_served; // for diagnostics and tests
    uint32_t read_requests;   // FileRead requests served
};

// Open records of a partition (storage thread only).
StorageFile* storage_file_record_add(Storage* app, StorageData* data, File* file, const QuonString* path);
StorageFile* storage_file_record_find(StorageData* data, const File* file);
bool storage_file_record_remove(StorageData* data, const File* file);
bool storage_path_already_open(const QuonString* path, StorageData* data);
/// Back-end private object of an open file or directory (for the back end).
void* storage_get_storage_file_data(const File* file, StorageData* data);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* data);

void storage_data_init(StorageData* data);
StorageStatus storage_data_status(StorageData* data);

// Requests to the storage thread. Payload and reply live on the caller's stack; the caller
// waits on `lock` until the storage thread has answered.

typedef enum {
    // Each value must equal its row index in the handler table, which a static_assert checks, so a
    // new command needs its row at the same position.
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
} StorageCommand;

typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    QuonThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    QuonThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    QuonThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    QuonThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    QuonThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    QuonString* path;
    QuonThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    QuonThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    const char* path;
    SDInfo* info;
    QuonThreadId thread_id;
} SADataSDInfo;

typedef struct {
    const char* path;
    QuonThreadId thread_id;
} SADataPath;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    bool readonly;
} SADataReadOnly;

// The command decides which member is valid; handle requests read the file member and rely on
// every handle payload starting with its File pointer.
typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataSDInfo sdinfo;
    SADataPath path;
    SADataFile file;
    SADataReadOnly readonly;
} SAData;

// A refused handle request or open zeroes the whole union, so the caller sees false or 0.
typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
} SAReturn;

typedef struct {
    QuonEventFlag* lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#define STORAGE_MESSAGE_DONE (1U << 0)

/// Serves one request (storage thread).
void storage_process_message(Storage* app, StorageMessage* message);
