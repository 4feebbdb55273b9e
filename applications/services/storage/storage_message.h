/*
 * Request and reply shapes for the storage thread. `command` says which member of the `SAData`
 * union is filled in and which `SAReturn` member the thread writes back. The storage service loop
 * copies each `StorageMessage` out of its queue and passes it to `storage_process_message`. Only
 * after that does it set `STORAGE_MESSAGE_DONE` on `lock`. Until that flag is set, the caller must
 * keep `data` and `return_data` alive.
 */
#pragma once

// Requests to the storage thread. Payload and reply live on the caller's stack; the caller
// waits on `lock` until the storage thread has answered.

#include "storage_i.h"

#include <core/thread.h>

// Each command has an explicit number, so its value does not depend on where it sits in the list.
typedef enum {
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

// `bytes_to_read` is 16 bits, so one read request moves at most 65535 bytes; the back end returns
// the count done in the same width.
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

// `name` and `name_length` are the caller's buffer for the entry name; a null name or zero length
// asks for the entry without its name.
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

// Only the member named by the message's command is meaningful; the others share the same bytes.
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

// The reply is one value whose meaning depends on the command: a flag, a 16-bit byte count, a
// 64-bit size or offset, or an error code.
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

// The bit the storage thread sets on a message's `lock` once the reply has been written.
#define STORAGE_MESSAGE_DONE (1U << 0)

/// Serves one request (storage thread).
void storage_process_message(Storage* app, StorageMessage* message);
