#pragma once

// Depth-first directory walk with one open directory handle at a time.

#include <stdbool.h>

#include <core/string.h>
#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DirWalk DirWalk;

typedef enum {
    DirWalkOK = 0,
    DirWalkError = 1,
    DirWalkLast = 2,
} DirWalkResult;

/// True to report the entry (directories are entered either way when recursive).
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* context);

DirWalk* dir_walk_alloc(Storage* storage);
void dir_walk_free(DirWalk* dir_walk);
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
bool dir_walk_open(DirWalk* dir_walk, const char* path);
/// Next entry. DirWalkError ends the walk; dir_walk_get_error tells why: a folder that cannot be
/// entered gives its own error (after the folder itself was returned), a tree deeper than 64
/// folders (a damaged card whose folders loop) gives FSE_INTERNAL.
DirWalkResult dir_walk_read(DirWalk* dir_walk, QuonString* return_path, FileInfo* fileinfo);
FS_Error dir_walk_get_error(DirWalk* dir_walk);
void dir_walk_close(DirWalk* dir_walk);

#ifdef __cplusplus
}
#endif
