// The library's file-system interface over the storage service.

#include "web_server_i.h"

#include <storage.h>

#include <core/log.h>
#include <core/record.h>

#define TAG "HttpFs"

namespace {

// Opened once on first use and kept for the life of the process; every callback below goes through
// it.
Storage* storage() {
    static Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    return storage;
}

int fs_stat(const char* path, size_t* size, time_t* mtime, void*) {
    QUON_LOG_D(TAG, "fs_stat %s", path);
    FileInfo info{};
    // 0 reports that the stat failed. Any entry that exists reports read and write, plus the dir
    // flag when it is a directory.
    if(storage_common_stat(storage(), path, &info) != FSE_OK) return 0;
    uint32_t timestamp = 0;
    // The timestamp is read separately from the stat. Size and mtime are written only when the
    // caller passed somewhere to put them.
    storage_common_timestamp(storage(), path, &timestamp);
    if(size) *size = static_cast<uint32_t>(info.size);
    if(mtime) *mtime = timestamp;
    return HttpdFsRead | HttpdFsWrite | (file_info_is_dir(&info) ? HttpdFsDir : 0);
}

void fs_list(const char* path, void (*fn)(const char* name, void* fn_ctx), void* fn_ctx, void*) {
    QUON_LOG_D(TAG, "fs_list %s", path);
    File* dir = storage_file_alloc(storage());
    if(storage_dir_open(dir, path)) {
        char name[256];
        FileInfo info;
        while(storage_dir_read(dir, &info, name, sizeof(name))) fn(name, fn_ctx);
    }
    storage_dir_close(dir);
    storage_file_free(dir);
}

void* fs_open(const char* path, int flags, void*) {
    QUON_LOG_D(TAG, "fs_open %s %d", path, flags);
    if(flags & HttpdFsDir) {
        QUON_LOG_W(TAG, "TODO: %s MG_FS_DIR", "fs_open");
        return nullptr;
    }
    File* file = storage_file_alloc(storage());
    // Write access opens read-write in append mode, so writes land after the existing content.
    // Read-only access needs the file to exist already.
    const bool opened = (flags & HttpdFsWrite) ? storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_APPEND)
                                               : storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    // On failure the File is freed here and the caller gets nullptr.
    if(!opened) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

// Takes ownership of a handle from fs_open, closing and freeing it, so fd must not be used
// afterwards.
void fs_close(void* fd, void*) {
    QUON_LOG_D(TAG, "fs_close");
    auto* file = static_cast<File*>(fd);
    storage_file_close(file);
    storage_file_free(file);
}

size_t fs_read(void* fd, void* buf, size_t len, void*) {
    QUON_LOG_T(TAG, "fs_read %zu", len);
    return storage_file_read(static_cast<File*>(fd), buf, len);
}

size_t fs_write(void* fd, const void* buf, size_t len, void*) {
    QUON_LOG_T(TAG, "fs_write %zu", len);
    return storage_file_write(static_cast<File*>(fd), buf, len);
}

// The position returned is read back with tell after the seek rather than taken from `offset`.
size_t fs_seek(void* fd, size_t offset, void*) {
    QUON_LOG_D(TAG, "fs_seek %zu", offset);
    auto* file = static_cast<File*>(fd);
    storage_file_seek(file, static_cast<uint32_t>(offset), true);
    return storage_file_tell(file);
}

bool fs_rename(const char*, const char*, void*) {
    QUON_LOG_W(TAG, "TODO: %s", "fs_rename");
    return false;
}

// Remove and mkdir pass straight to the storage's simple helpers and return their success flag.
bool fs_remove(const char* path, void*) {
    QUON_LOG_D(TAG, "fs_remove %s", path);
    return storage_simply_remove(storage(), path);
}

bool fs_mkdir(const char* path, void*) {
    QUON_LOG_D(TAG, "fs_mkdir %s", path);
    return storage_simply_mkdir(storage(), path);
}

// Filled in the order the HttpdFs fields are declared; the last field is left nullptr.
const HttpdFs mg_fs_korvane = {fs_stat, fs_list,   fs_open,   fs_close, fs_read, fs_write,
                               fs_seek, fs_rename, fs_remove, fs_mkdir, nullptr};

} // namespace

// Every caller gets this same static table.
const HttpdFs* http_fs_get(void) {
    return &mg_fs_korvane;
}
