/*
 * Drives the depth-first walk over one directory handle. `open` sets the root path and clears the
 * ancestor stack. `read` pulls entries one by one; to descend it closes the current folder and
 * opens the child path, and when a folder ends with `FSE_NOT_EXIST` it climbs back through
 * `reopen_parent`. `error_` holds the reason the walk stopped whenever that reason is not the
 * handle's own error.
 */
#include "storage_walk.h"

namespace {
// The name buffer lives on `read`'s stack; longer names are cut to fit.
constexpr uint16_t kNameLength = 256; // 255 characters and the terminator
constexpr size_t kMaxDepth = 64;
} // namespace

StorageWalk::StorageWalk(Storage* storage) : file_(storage_file_alloc(storage)), path_(quon_string_alloc()) {}

StorageWalk::~StorageWalk() {
    if(storage_file_is_open(file_)) storage_dir_close(file_);
    storage_file_free(file_);
    quon_string_free(path_);
}

// Resets the index stack, the position and any earlier stop reason, so the object can start a new
// walk.
bool StorageWalk::open(const char* path) {
    quon_string_set_str(path_, path);
    current_index_ = 0;
    index_list_.clear();
    error_ = FSE_OK;
    return storage_dir_open(file_, path);
}

// Example: a folder that was the third entry pushed a saved index of 3. `path_` is cut at its last
// '/', the parent is reopened, and three reads without output skip those entries, so the next read
// returns the fourth entry.
bool StorageWalk::reopen_parent() {
    const uint32_t saved = index_list_.back();
    index_list_.pop_back();
    storage_dir_close(file_);
    const size_t slash = quon_string_search_rchar(path_, '/', 0);
    if(slash != QUON_STRING_FAILURE) quon_string_left(path_, slash);
    if(!storage_dir_open(file_, quon_string_get_cstr(path_))) return false;
    current_index_ = 0;
    while(current_index_ < saved) {
        if(!storage_dir_read(file_, nullptr, nullptr, 0)) return false;
        current_index_++;
    }
    return true;
}

StorageWalk::Result StorageWalk::read(QuonString* entry_path, FileInfo* fileinfo) {
    char name[kNameLength];
    if(error_ != FSE_OK) return Result::Error;
    while(true) {
        FileInfo info{};
        if(storage_dir_read(file_, &info, name, kNameLength)) {
            current_index_++;
            // A folder the filter rejects is still entered when the walk is recursive.
            const bool report = !filter_ || filter_(name, &info, filter_context_);
            if(report) {
                if(entry_path) quon_string_printf(entry_path, "%s/%s", quon_string_get_cstr(path_), name);
                if(fileinfo) *fileinfo = info;
            }
            if(file_info_is_dir(&info) && recursive_) {
                // A folder that cannot be entered ends the walk with its own error, after the
                // folder itself was reported.
                if(index_list_.size() >= kMaxDepth) {
                    error_ = FSE_INTERNAL;
                } else {
                    // The index pushed counts the folder itself, so on return the parent resumes
                    // just after it.
                    index_list_.push_back(current_index_);
                    current_index_ = 0;
                    storage_dir_close(file_);
                    quon_string_cat_printf(path_, "/%s", name);
                    if(!storage_dir_open(file_, quon_string_get_cstr(path_))) {
                        error_ = storage_file_get_error(file_);
                        if(error_ == FSE_OK) error_ = FSE_INTERNAL;
                    }
                }
                // A folder that was not reported and cannot be entered ends the walk now. A
                // reported one returns Entry first, and the next `read` then stops at the `error_`
                // check.
                if(error_ != FSE_OK && !report) return Result::Error;
            }
            if(report) return Result::Entry;
            continue;
        }
        // Only end-of-folder counts as normal; any other read failure ends the walk.
        if(storage_file_get_error(file_) != FSE_NOT_EXIST) return Result::Error;
        if(index_list_.empty()) return Result::Last;
        if(!reopen_parent()) return Result::Error;
    }
}

// Falls back to the handle's own error when the walk set no reason of its own.
FS_Error StorageWalk::error() const {
    if(error_ != FSE_OK) return error_;
    return storage_file_get_error(file_);
}

void StorageWalk::close() {
    if(storage_file_is_open(file_)) storage_dir_close(file_);
    index_list_.clear();
    current_index_ = 0;
    error_ = FSE_OK;
}
