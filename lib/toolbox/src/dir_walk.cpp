// The walk keeps only the entry index of each ancestor: going back up reopens the parent and
// skips that many entries, so memory stays flat however deep the tree is. It goes at most
// kMaxDepth folders down: on a damaged card a folder can lead back to one above it, and the
// walk must end (the FAT library refuses short loops itself; this bounds the rest).

#include <toolbox/dir_walk.h>

#include <core/check.h>

#include <vector>

namespace {
constexpr uint16_t kNameLength = 256; // 255 characters and the terminator
constexpr size_t kMaxDepth = 64;
}

struct DirWalk {
    File* file;
    QuonString* path;
    std::vector<uint32_t> index_list;
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
    FS_Error error; // why the walk stopped, when it was not the open directory's own error
};

extern "C" {

DirWalk* dir_walk_alloc(Storage* storage) {
    quon_check(storage);
    auto* walk = new DirWalk{};
    walk->file = storage_file_alloc(storage);
    walk->path = quon_string_alloc();
    walk->recursive = true;
    return walk;
}

void dir_walk_free(DirWalk* dir_walk) {
    quon_check(dir_walk);
    storage_file_free(dir_walk->file);
    quon_string_free(dir_walk->path);
    delete dir_walk;
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    quon_check(dir_walk);
    dir_walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    quon_check(dir_walk);
    dir_walk->filter_cb = cb;
    dir_walk->filter_context = context;
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    quon_check(dir_walk && path);
    quon_string_set_str(dir_walk->path, path);
    dir_walk->current_index = 0;
    dir_walk->index_list.clear();
    dir_walk->error = FSE_OK;
    return storage_dir_open(dir_walk->file, path);
}

static bool reopen_parent(DirWalk* walk) {
    const uint32_t saved = walk->index_list.back();
    walk->index_list.pop_back();
    storage_dir_close(walk->file);
    const size_t slash = quon_string_search_rchar(walk->path, '/', 0);
    if(slash != QUON_STRING_FAILURE) quon_string_left(walk->path, slash);
    if(!storage_dir_open(walk->file, quon_string_get_cstr(walk->path))) return false;
    walk->current_index = 0;
    while(walk->current_index < saved) {
        if(!storage_dir_read(walk->file, nullptr, nullptr, 0)) return false;
        walk->current_index++;
    }
    return true;
}

DirWalkResult dir_walk_read(DirWalk* dir_walk, QuonString* return_path, FileInfo* fileinfo) {
    quon_check(dir_walk);
    char name[kNameLength];
    if(dir_walk->error != FSE_OK) return DirWalkError;
    while(true) {
        FileInfo info{};
        if(storage_dir_read(dir_walk->file, &info, name, kNameLength)) {
            dir_walk->current_index++;
            const bool report = !dir_walk->filter_cb || dir_walk->filter_cb(name, &info, dir_walk->filter_context);
            if(report) {
                if(return_path) quon_string_printf(return_path, "%s/%s", quon_string_get_cstr(dir_walk->path), name);
                if(fileinfo) *fileinfo = info;
            }
            if(file_info_is_dir(&info) && dir_walk->recursive) {
                // A folder that cannot be entered ends the walk with its own error, after the
                // folder itself was reported.
                if(dir_walk->index_list.size() >= kMaxDepth) {
                    dir_walk->error = FSE_INTERNAL;
                } else {
                    dir_walk->index_list.push_back(dir_walk->current_index);
                    dir_walk->current_index = 0;
                    storage_dir_close(dir_walk->file);
                    quon_string_cat_printf(dir_walk->path, "/%s", name);
                    if(!storage_dir_open(dir_walk->file, quon_string_get_cstr(dir_walk->path))) {
                        dir_walk->error = storage_file_get_error(dir_walk->file);
                        if(dir_walk->error == FSE_OK) dir_walk->error = FSE_INTERNAL;
                    }
                }
                if(dir_walk->error != FSE_OK && !report) return DirWalkError;
            }
            if(report) return DirWalkOK;
            continue;
        }
        if(storage_file_get_error(dir_walk->file) != FSE_NOT_EXIST) return DirWalkError;
        if(dir_walk->index_list.empty()) return DirWalkLast;
        if(!reopen_parent(dir_walk)) return DirWalkError;
    }
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    quon_check(dir_walk);
    if(dir_walk->error != FSE_OK) return dir_walk->error;
    return storage_file_get_error(dir_walk->file);
}

void dir_walk_close(DirWalk* dir_walk) {
    quon_check(dir_walk);
    if(storage_file_is_open(dir_walk->file)) storage_dir_close(dir_walk->file);
    dir_walk->index_list.clear();
    dir_walk->current_index = 0;
    dir_walk->error = FSE_OK;
}

} // extern "C"
