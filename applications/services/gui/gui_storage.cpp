// The storage service's files behind the toolkit's drive 'C'. Each call answers with the
// storage result of the file object (FSE_OK is success).

#include "gui_i.h"

#include <storage.h>

#include <core/check.h>
#include <core/record.h>

#include <atomic>

namespace {

// Opened on the first file access, not at start-up: the GUI does not wait for the card.
Storage* gui_storage() {
    // The pointer is kept for the life of the process; the atomic lets several threads reach the
    // first access at once.
    static std::atomic<Storage*> storage{nullptr};
    Storage* s = storage.load();
    if(!s) {
        s = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
        Storage* expected = nullptr;
        // When another thread stored its pointer first, the second open is closed again and the
        // stored pointer is used, so the record stays open only once.
        if(!storage.compare_exchange_strong(expected, s)) {
            quon_record_close(RECORD_STORAGE);
            s = expected;
        }
    }
    return s;
}

// The status is the file object's last error, so each call reports what the storage operation just
// before it left behind.
int32_t result(File* file) {
    return static_cast<int32_t>(storage_file_get_error(file));
}

void* fs_open(const char* path, bool read_write, void*) {
    File* file = storage_file_alloc(gui_storage());
    FS_AccessMode access = read_write ? FSAM_READ_WRITE : FSAM_READ;
    // FSOM_OPEN_EXISTING never creates a file; on failure the object is freed and null tells the
    // toolkit the open failed.
    if(!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

int32_t fs_close(void* object, void*) {
    File* file = static_cast<File*>(object);
    storage_file_close(file);
    // The error is read after closing but before freeing, because the file object no longer exists
    // after the free.
    int32_t status = result(file);
    storage_file_free(file);
    return status;
}

int32_t fs_read(void* object, void* buffer, uint32_t size, uint32_t* read, void*) {
    File* file = static_cast<File*>(object);
    *read = static_cast<uint32_t>(storage_file_read(file, buffer, size));
    return result(file);
}

int32_t fs_write(void* object, const void* buffer, uint32_t size, uint32_t* written, void*) {
    File* file = static_cast<File*>(object);
    *written = static_cast<uint32_t>(storage_file_write(file, buffer, size));
    return result(file);
}

int32_t fs_seek(void* object, uint32_t offset, bool from_start, void*) {
    File* file = static_cast<File*>(object);
    storage_file_seek(file, offset, from_start);
    return result(file);
}

int32_t fs_tell(void* object, uint64_t* position, void*) {
    File* file = static_cast<File*>(object);
    *position = storage_file_tell(file);
    return result(file);
}

int32_t fs_size(void* object, uint64_t* size, void*) {
    File* file = static_cast<File*>(object);
    *size = storage_file_size(file);
    return result(file);
}

void* fs_dir_open(const char* path, void*) {
    File* dir = storage_file_alloc(gui_storage());
    if(!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

bool fs_dir_read(void* object, char* name, uint32_t name_size, void*) {
    // storage_dir_read takes a 16-bit length, so a larger buffer is clamped, for example 70000
    // becomes 65535.
    uint16_t length = name_size > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(name_size);
    FileInfo info{};
    // Only the name is passed back; the entry's info is filled and then dropped, and the result is
    // true when an entry was read.
    return storage_dir_read(static_cast<File*>(object), &info, name, length);
}

int32_t fs_dir_close(void* object, void*) {
    File* dir = static_cast<File*>(object);
    storage_dir_close(dir);
    int32_t status = result(dir);
    storage_file_free(dir);
    return status;
}

// The members follow the order of GuiFsBackend's fields; the last one is left null.
const GuiFsBackend kStorageBackend = {
    fs_open, fs_close, fs_read, fs_write, fs_seek, fs_tell, fs_size, fs_dir_open, fs_dir_read, fs_dir_close, nullptr,
};

} // namespace

const GuiFsBackend* gui_storage_fs_backend(void) {
    return &kStorageBackend;
}
