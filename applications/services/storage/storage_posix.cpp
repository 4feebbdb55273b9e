// Stream-file interface: a map from small descriptor numbers to storage file handles.

#include "storage_posix.h"

#include "storage.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#define TAG "StoragePosix"

namespace {

// At most 65534 descriptors are open at once. Numbers are taken as the lowest free key from 0, so
// each one stays within 0..65533 and fits the `uint16_t` key.
constexpr size_t kMaxDescriptors = 65534;

// `std::map` keeps its keys in order, and the lowest-free-number search in `storage_posix_open`
// depends on that order.
struct StoragePosix {
    std::mutex mutex; // descriptors are opened and closed from many threads
    std::map<uint16_t, File*> files;
    Storage* storage;
};

// Created once by `storage_posix_init`. If any hook runs before then, `posix()` aborts through
// `quon_check`.
StoragePosix* instance = nullptr;

StoragePosix& posix() {
    quon_check(instance);
    return *instance;
}

// Finds a descriptor under the mutex. A negative, too large or unopened number fails the check and
// aborts; it does not return an error.
File* file_of(int fd) {
    StoragePosix& p = posix();
    std::lock_guard<std::mutex> lock(p.mutex);
    quon_check(fd >= 0 && fd <= 0xFFFF);
    auto it = p.files.find(uint16_t(fd));
    quon_check(it != p.files.end());
    return it->second;
}

// Read-write is tested first, so flags 3 (both bits) give `FSAM_READ_WRITE`. `O_RDONLY` is 0 and
// falls through to read.
FS_AccessMode access_mode_of(int flags) {
    if(flags & STORAGE_POSIX_O_RDWR) return FSAM_READ_WRITE;
    if(flags & STORAGE_POSIX_O_WRONLY) return FSAM_WRITE;
    return FSAM_READ;
}

// Create+exclusive must not touch an existing file, truncate must empty it, plain create keeps
// the contents; append without create still opens (and creates) at the end.
FS_OpenMode open_mode_of(int flags) {
    const bool create = flags & STORAGE_POSIX_O_CREAT;
    if(create && (flags & STORAGE_POSIX_O_EXCL)) return FSOM_CREATE_NEW;
    // Truncate is checked before append. `O_WRONLY|O_CREAT|O_TRUNC` (0x601) maps to
    // `FSOM_CREATE_ALWAYS`, while `O_CREAT|O_APPEND` maps to `FSOM_OPEN_APPEND`.
    if(flags & STORAGE_POSIX_O_TRUNC) return FSOM_CREATE_ALWAYS;
    if(flags & STORAGE_POSIX_O_APPEND) return FSOM_OPEN_APPEND;
    if(create) return FSOM_OPEN_ALWAYS;
    return FSOM_OPEN_EXISTING;
}

} // namespace

extern "C" {

void storage_posix_init(void) {
    quon_check(instance == nullptr);
    instance = new StoragePosix{};
}

int storage_posix_open(const char* name, int flags, int mode) {
    (void)mode;
    quon_check(name);
    StoragePosix& p = posix();
    if(!p.storage) p.storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE)); // held for the run
    const FS_AccessMode access_mode = access_mode_of(flags);
    const FS_OpenMode open_mode = open_mode_of(flags);
    File* file = storage_file_alloc(p.storage);
    // On a failed open the File is freed here, so no descriptor ever points at it, and -1 is
    // returned.
    if(!storage_file_open(file, name, access_mode, open_mode)) {
        QUON_LOG_T(TAG, "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d", name, flags,
                   int(access_mode), int(open_mode), int(storage_file_get_error(file)));
        storage_file_free(file);
        return -1;
    }
    // The open itself runs outside the mutex; only the search for a number and the map insert are
    // locked.
    std::lock_guard<std::mutex> lock(p.mutex);
    quon_check(p.files.size() < kMaxDescriptors);
    uint16_t fd = 0;
    // Walks the keys in order and stops at the first gap. With keys {0,1,3} it stops at 3 with fd
    // = 2; with keys 0..n-1 and no gap, fd ends at n.
    for(const auto& entry : p.files) { // first gap in key order
        if(entry.first != fd) break;
        fd++;
    }
    p.files.emplace(fd, file);
    QUON_LOG_T(TAG, "Opened file %s, file %p", name, static_cast<void*>(file));
    return fd;
}

int storage_posix_close(int fd) {
    File* file = file_of(fd);
    QUON_LOG_T(TAG, "close %p", static_cast<void*>(file));
    // The File is freed first and the entry erased afterwards; the number is then free for the
    // next open to reuse.
    storage_file_free(file);
    StoragePosix& p = posix();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.files.erase(uint16_t(fd));
    return 0;
}

int storage_posix_read(int fd, void* buffer, int count) {
    File* file = file_of(fd);
    QUON_LOG_T(TAG, "read %p, count %d", static_cast<void*>(file), count);
    // A zero or negative count returns 0 without calling the storage API.
    if(count <= 0) return 0;
    return int(storage_file_read(file, buffer, size_t(count)));
}

int storage_posix_write(int fd, const void* buffer, int count) {
    File* file = file_of(fd);
    QUON_LOG_T(TAG, "write %p, count %d", static_cast<void*>(file), count);
    if(count <= 0) return 0;
    return int(storage_file_write(file, buffer, size_t(count)));
}

int storage_posix_lseek(int fd, int pos, int whence) {
    File* file = file_of(fd);
    QUON_LOG_T(TAG, "lseek %p, pos %d, whence %d", static_cast<void*>(file), pos, whence);
    int64_t target = 0;
    switch(whence) {
    case SEEK_SET: target = pos; break;
    // The sum is 64-bit, so a negative result can be represented and then rejected below. For
    // example, tell 100 with pos -40 gives target 60.
    case SEEK_CUR: target = int64_t(storage_file_tell(file)) + pos; break;
    case SEEK_END: target = int64_t(storage_file_size(file)) + pos; break; // POSIX: size + pos
    default: return -1;
    }
    // Any target outside 0..INT32_MAX gives -1, so the value returned always fits `int` and the
    // cast to `uint32_t`.
    if(target < 0 || target > INT32_MAX) return -1;
    // Every seek is absolute from the start, which also lets `SEEK_CUR` and `SEEK_END` move
    // backwards.
    if(!storage_file_seek(file, uint32_t(target), true)) return -1;
    return int(target);
}

int storage_posix_fstat(int fd, struct stat* st) {
    quon_check(st);
    File* file = file_of(fd);
    QUON_LOG_T(TAG, "fstat %p", static_cast<void*>(file));
    // Only the type and size are filled; every other field of `st` stays zero.
    std::memset(st, 0, sizeof(*st));
    st->st_mode = S_IFREG;
    st->st_size = off_t(storage_file_size(file));
    return 0;
}

// No descriptor here is a terminal, so the answer is always 0.
int storage_posix_isatty(int fd) {
    (void)fd;
    return 0;
}

} // extern "C"
