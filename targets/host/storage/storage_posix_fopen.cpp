// Host only: glibc's cookie streams route a FILE* to the storage service's stream-file hooks.

#include "storage_posix_fopen.h"

#include <storage_posix.h>

#include <core/check.h>

#include <cstdint>
#include <cstring>

namespace {

// The cookie is the descriptor that storage_posix_fopen casts to a pointer. Requests above
// INT32_MAX are clamped because the hook takes an int, and stdio calls again for the rest. Any
// negative result is reported to stdio as -1 (an error), and 0 as end of file.
ssize_t cookie_read(void* cookie, char* buffer, size_t size) {
    const int fd = int(reinterpret_cast<intptr_t>(cookie));
    const int count = size > INT32_MAX ? INT32_MAX : int(size);
    const int got = storage_posix_read(fd, buffer, count);
    return got < 0 ? -1 : got;
}

// A zero-byte request returns 0. A zero or negative count for a non-empty buffer returns -1, so
// stdio marks the stream in error rather than retrying.
ssize_t cookie_write(void* cookie, const char* buffer, size_t size) {
    const int fd = int(reinterpret_cast<intptr_t>(cookie));
    const int count = size > INT32_MAX ? INT32_MAX : int(size);
    const int put = storage_posix_write(fd, buffer, count);
    return put <= 0 ? (size ? -1 : 0) : put; // a short write must not look like success
}

int cookie_seek(void* cookie, off64_t* offset, int whence) {
    const int fd = int(reinterpret_cast<intptr_t>(cookie));
    // The hook takes an int offset, so offsets outside its range are refused before any seek.
    if(*offset < INT32_MIN || *offset > INT32_MAX) return -1;
    const int result = storage_posix_lseek(fd, int(*offset), whence);
    if(result < 0) return -1;
    *offset = result;
    return 0;
}

int cookie_close(void* cookie) {
    return storage_posix_close(int(reinterpret_cast<intptr_t>(cookie)));
}

} // namespace

extern "C" FILE* storage_posix_fopen(const char* path, const char* mode) {
    quon_check(path && mode);
    int flags = 0;
    // The '+' may appear anywhere, so "rb+" is read-write. For example, "a+" gives RDWR | CREAT |
    // APPEND. Any other first letter, such as 'x', returns null without opening.
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch(mode[0]) {
    case 'r': flags = plus ? STORAGE_POSIX_O_RDWR : STORAGE_POSIX_O_RDONLY; break;
    case 'w':
        flags = (plus ? STORAGE_POSIX_O_RDWR : STORAGE_POSIX_O_WRONLY) | STORAGE_POSIX_O_CREAT | STORAGE_POSIX_O_TRUNC;
        break;
    case 'a':
        flags = (plus ? STORAGE_POSIX_O_RDWR : STORAGE_POSIX_O_WRONLY) | STORAGE_POSIX_O_CREAT | STORAGE_POSIX_O_APPEND;
        break;
    default: return nullptr;
    }
    const int fd = storage_posix_open(path, flags, 0);
    if(fd < 0) return nullptr;
    cookie_io_functions_t functions{cookie_read, cookie_write, cookie_seek, cookie_close};
    // The descriptor travels as the cookie. If the stream cannot be made, the descriptor is closed
    // here, since no stream owns it yet.
    FILE* stream = fopencookie(reinterpret_cast<void*>(intptr_t(fd)), mode, functions);
    if(!stream) storage_posix_close(fd);
    return stream;
}
