#pragma once

// Depth-first walk of a folder tree through the client calls, with one directory handle open at a
// time: a folder is reported before its contents. Each ancestor keeps only its entry index, so
// going back up reopens the parent and skips that many entries and memory stays flat however deep
// the tree is. The walk goes at most 64 folders down: on a damaged card a folder can lead back to
// one above it, and the walk must end (the FAT library refuses short loops itself; this bounds the
// rest). The client API's own tree copy and the toolbox's directory walk both stand on it.

#include <storage.h>

#include <core/string.h>

#include <cstdint>
#include <vector>

class StorageWalk {
public:
    enum class Result { Entry, Error, Last };
    /// True to report the entry (folders are entered either way when the walk is recursive).
    using Filter = bool (*)(const char* name, FileInfo* fileinfo, void* context);

    explicit StorageWalk(Storage* storage);
    ~StorageWalk();
    StorageWalk(const StorageWalk&) = delete;
    StorageWalk& operator=(const StorageWalk&) = delete;

    void set_recursive(bool recursive) { recursive_ = recursive; }
    void set_filter(Filter filter, void* context) {
        filter_ = filter;
        filter_context_ = context;
    }

    bool open(const char* path);
    /// Next entry. Error ends the walk and error() tells why: a folder that cannot be entered gives
    /// its own error (after the folder itself was returned), a tree deeper than 64 folders gives
    /// FSE_INTERNAL.
    Result read(QuonString* entry_path, FileInfo* fileinfo);
    FS_Error error() const;
    void close();

private:
    bool reopen_parent();

    File* file_;
    QuonString* path_;
    std::vector<uint32_t> index_list_;
    uint32_t current_index_ = 0;
    bool recursive_ = true;
    Filter filter_ = nullptr;
    void* filter_context_ = nullptr;
    FS_Error error_ = FSE_OK; // why the walk stopped, when it was not the open directory's own error
};
