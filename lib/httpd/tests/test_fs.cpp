/*
 * Fills the library's file-system callback table with POSIX calls. stat gives size, time and kind,
 * opendir/readdir give listings, a stdio FILE* passed as void* serves open, read, write and seek,
 * and rename, remove and mkdir do the rest. Every callback ignores its trailing context pointer.
 */
#include "test_fs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace httpd_test {
namespace {

int fs_st(const char* path, size_t* size, time_t* mtime, void*) {
    struct stat st;
    // A path that cannot be stat'ed reports 0; any existing entry is reported readable and
    // writable.
    if(stat(path, &st) != 0) return 0;
    *size = size_t(st.st_size);
    *mtime = st.st_mtime;
    return HttpdFsRead | HttpdFsWrite | (S_ISDIR(st.st_mode) ? HttpdFsDir : 0);
}

void fs_ls(const char* path, void (*fn)(const char*, void*), void* fn_ctx, void*) {
    DIR* dir = opendir(path);
    if(dir == nullptr) return;
    while(struct dirent* entry = readdir(dir)) fn(entry->d_name, fn_ctx);
    closedir(dir);
}

void* fs_op(const char* path, int flags, void*) {
    // Write mode appends, so writes always land at the end of an existing file.
    return fopen(path, (flags & HttpdFsWrite) ? "ab" : "rb");
}

void fs_cl(void* fd, void*) {
    fclose(static_cast<FILE*>(fd));
}

size_t fs_rd(void* fd, void* buf, size_t len, void*) {
    return fread(buf, 1, len, static_cast<FILE*>(fd));
}

size_t fs_wr(void* fd, const void* buf, size_t len, void*) {
    return fwrite(buf, 1, len, static_cast<FILE*>(fd));
}

size_t fs_sk(void* fd, size_t offset, void*) {
    // Returns the new position, or size_t(-1) when seeking fails.
    if(fseek(static_cast<FILE*>(fd), long(offset), SEEK_SET) != 0) return size_t(-1);
    return size_t(ftell(static_cast<FILE*>(fd)));
}

bool fs_mv(const char* from, const char* to, void*) {
    return rename(from, to) == 0;
}

bool fs_rm(const char* path, void*) {
    return remove(path) == 0;
}

bool fs_mkd(const char* path, void*) {
    return mkdir(path, 0755) == 0;
}

// Positional, so the order follows the struct's fields; the last one is left null.
const HttpdFs kFs = {fs_st, fs_ls, fs_op, fs_cl, fs_rd, fs_wr, fs_sk, fs_mv, fs_rm, fs_mkd, nullptr};

} // namespace

const HttpdFs* fs_posix() {
    return &kFs;
}

} // namespace httpd_test
