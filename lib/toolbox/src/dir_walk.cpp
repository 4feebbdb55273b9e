// The toolbox's directory walk over the storage client's tree walk (storage_walk.h), which the
// client API's own tree copy shares.

#include <toolbox/dir_walk.h>

#include <core/check.h>

#include <storage_walk.h>

// Owns one StorageWalk. Each C entry point checks the handle and forwards to it, so all walk state
// lives in that member.
struct DirWalk {
    explicit DirWalk(Storage* storage) : walk(storage) {}
    StorageWalk walk;
};

extern "C" {

DirWalk* dir_walk_alloc(Storage* storage) {
    quon_check(storage);
    return new DirWalk(storage);
}

void dir_walk_free(DirWalk* dir_walk) {
    quon_check(dir_walk);
    delete dir_walk;
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    quon_check(dir_walk);
    dir_walk->walk.set_recursive(recursive);
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    quon_check(dir_walk);
    dir_walk->walk.set_filter(cb, context);
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    quon_check(dir_walk && path);
    return dir_walk->walk.open(path);
}

// Maps the three walk results one to one. Error breaks out of the switch, and any unlisted value
// also reaches DirWalkError.
DirWalkResult dir_walk_read(DirWalk* dir_walk, QuonString* return_path, FileInfo* fileinfo) {
    quon_check(dir_walk);
    switch(dir_walk->walk.read(return_path, fileinfo)) {
    case StorageWalk::Result::Entry: return DirWalkOK;
    case StorageWalk::Result::Last: return DirWalkLast;
    case StorageWalk::Result::Error: break;
    }
    return DirWalkError;
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    quon_check(dir_walk);
    return dir_walk->walk.error();
}

// Leaves the DirWalk allocated; dir_walk_free deletes it.
void dir_walk_close(DirWalk* dir_walk) {
    quon_check(dir_walk);
    dir_walk->walk.close();
}

} // extern "C"
