#pragma once

// Stream-file interface: descriptor-based open/close/read/write/lseek/fstat/isatty over the
// storage API, the hooks a C library's standard I/O rests on. The hooks carry a prefix: the
// board's C library binding maps its own names onto them (on the host, glibc owns the
// underscore names; the host target gives a FILE* over the hooks).

#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Flag bits of the device's C library (newlib), which callers of the hooks pass.
#define STORAGE_POSIX_O_RDONLY 0x0000
#define STORAGE_POSIX_O_WRONLY 0x0001
#define STORAGE_POSIX_O_RDWR 0x0002
#define STORAGE_POSIX_O_APPEND 0x0008
#define STORAGE_POSIX_O_CREAT 0x0200
#define STORAGE_POSIX_O_TRUNC 0x0400
#define STORAGE_POSIX_O_EXCL 0x0800

/// Creates the one instance (the storage service does this at start; twice is an error).
void storage_posix_init(void);

int storage_posix_open(const char* name, int flags, int mode);
int storage_posix_close(int fd);
int storage_posix_read(int fd, void* buffer, int count);
int storage_posix_write(int fd, const void* buffer, int count);
int storage_posix_lseek(int fd, int pos, int whence);
int storage_posix_fstat(int fd, struct stat* st);
int storage_posix_isatty(int fd);

#ifdef __cplusplus
}
#endif
