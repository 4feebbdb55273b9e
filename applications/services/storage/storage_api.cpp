// Client side of the storage API: each call packs a request, queues it for the storage thread
// and waits for the answer.

#include "storage_i.h"
#include "storage_walk.h"

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#define TAG "StorageApi"

namespace {

constexpr size_t kMaxTransfer = 65535; // a request carries a 16-bit count
constexpr size_t kCopyChunk = 512;

// Runs one request on the storage thread and blocks the caller until that thread sets
// STORAGE_MESSAGE_DONE on a flag made for this call alone. The message, data and ret all live on
// the caller's stack, so the wait is what keeps them valid while the storage thread reads the
// request and writes its reply into ret.
void storage_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    quon_check(storage);
    QuonEventFlag* lock = quon_event_flag_alloc();
    StorageMessage message{lock, command, data, ret};
    // A full queue blocks here without a time limit; a failed put stops the program through the
    // check instead of returning an error.
    quon_check(quon_message_queue_put(storage->message_queue, &message, QuonWaitForever) == QuonStatusOk);
    quon_event_flag_wait(lock, STORAGE_MESSAGE_DONE, QuonWaitOptionAny, QuonWaitForever);
    quon_event_flag_free(lock);
}

// Shared by every request that carries only a path. The reply comes back as an FS_Error, and the
// caller's thread id goes with the path.
FS_Error send_path(Storage* storage, StorageCommand command, const char* path) {
    quon_check(path);
    SAData data{};
    data.path = SADataPath{path, quon_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, command, &data, &ret);
    return ret.error_value;
}

// Shared by requests that need only the handle. The command picks which field of ret the storage
// thread fills in, so each caller reads only that field.
void send_file(File* file, StorageCommand command, SAReturn* ret) {
    quon_check(file);
    SAData data{};
    data.file = SADataFile{file};
    storage_send(file->storage, command, &data, ret);
}

// Wakes the opener on every file or directory close, whatever its path. A wake-up for an unrelated
// path just leads to one more open attempt in storage_open_waiting.
void close_event_callback(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        quon_event_flag_set(static_cast<QuonEventFlag*>(context), STORAGE_MESSAGE_DONE);
    }
}

// Sends an open request; while the path is held open elsewhere, waits for any close on the
// pubsub and tries again.
bool storage_open_waiting(File* file, StorageCommand command, SAData* data) {
    // The subscription is made before the first attempt. A close that comes after a failed open
    // but before the wait still leaves its bit set in the flag, so the wait returns at once and
    // that close is not lost.
    QuonEventFlag* flag = quon_event_flag_alloc();
    QuonPubSubSubscription* subscription = quon_pubsub_subscribe(file->storage->pubsub, close_event_callback, flag);
    bool result = false;
    while(true) {
        SAReturn ret{};
        storage_send(file->storage, command, data, &ret);
        result = ret.bool_value;
        // Only FSE_ALREADY_OPEN leads to a retry. Success and any other error end the loop at
        // once, and the caller reads the reason from file->error_id.
        if(result || file->error_id != FSE_ALREADY_OPEN) break;
        quon_event_flag_wait(flag, STORAGE_MESSAGE_DONE, QuonWaitOptionAny, QuonWaitForever);
    }
    quon_pubsub_unsubscribe(file->storage->pubsub, subscription);
    quon_event_flag_free(flag);
    return result;
}

// Copies one file in 512-byte pieces; the source's error first, then the destination's.
FS_Error copy_file(Storage* storage, const char* old_path, const char* new_path) {
    File* source = storage_file_alloc(storage);
    File* destination = storage_file_alloc(storage);
    if(storage_file_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING) &&
       storage_file_open(destination, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        // Each pass moves at most kCopyChunk bytes. For example, a 1300-byte file goes over as
        // 512, 512 and 276.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyChunk]);
        const uint64_t size = storage_file_size(source);
        for(uint64_t copied = 0; copied < size;) {
            const size_t chunk = size_t(std::min<uint64_t>(kCopyChunk, size - copied));
            // A short read or write ends the copy. The reason is then read from the handles' error
            // codes below, not from the loop.
            if(storage_file_read(source, buffer.get(), chunk) != chunk) break;
            if(storage_file_write(destination, buffer.get(), chunk) != chunk) break;
            copied += chunk;
        }
    }
    // If the source failed to open, the destination was never opened and still reports FSE_OK, so
    // the source's error is the one returned.
    FS_Error error = storage_file_get_error(source);
    if(error == FSE_OK) error = storage_file_get_error(destination);
    storage_file_free(destination);
    storage_file_free(source);
    return error;
}

} // namespace

extern "C" {

bool file_info_is_dir(const FileInfo* file_info) {
    quon_check(file_info);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

// An FS_Error value outside the listed cases falls through the switch to "unknown error".
const char* filesystem_api_error_get_desc(FS_Error error) {
    switch(error) {
    case FSE_OK: return "OK";
    case FSE_NOT_READY: return "filesystem not ready";
    case FSE_EXIST: return "file/dir already exist";
    case FSE_NOT_EXIST: return "file/dir not exist";
    case FSE_INVALID_PARAMETER: return "invalid parameter";
    case FSE_DENIED: return "access denied";
    case FSE_INVALID_NAME: return "invalid name/path";
    case FSE_INTERNAL: return "internal error";
    case FSE_NOT_IMPLEMENTED: return "function not implemented";
    case FSE_ALREADY_OPEN: return "file is already open";
    }
    return "unknown error";
}

const char* storage_error_get_desc(FS_Error error) {
    return filesystem_api_error_get_desc(error);
}

const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    switch(fs_type) {
    case FST_FAT12: return "FAT12";
    case FST_FAT16: return "FAT16";
    case FST_FAT32: return "FAT32";
    case FST_EXFAT: return "EXFAT";
    case FST_UNKNOWN: break;
    }
    return "UNKNOWN";
}

File* storage_file_alloc(Storage* storage) {
    quon_check(storage);
    // Value-initialised, so error_id and the other fields start at zero. The type is still set to
    // closed so that the handle can be opened at once.
    File* file = new File{};
    file->type = FileTypeClosed;
    file->storage = storage;
    QUON_LOG_T(TAG, "File/Dir %p alloc", static_cast<void*>(file));
    return file;
}

void storage_file_free(File* file) {
    quon_check(file);
    // Sends the close command that fits the kind of handle still open. Because the open calls set
    // the type before their request, a handle whose open failed is also closed here.
    if(storage_file_is_open(file)) {
        if(storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    QUON_LOG_T(TAG, "File/Dir %p free", static_cast<void*>(file));
    delete file;
}

bool storage_file_is_open(File* file) {
    quon_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    quon_check(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    quon_check(file);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return storage_error_get_desc(storage_file_get_error(file));
}

int32_t storage_file_get_internal_error(File* file) {
    quon_check(file);
    return file->internal_error_id;
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    quon_check(file && path);
    // A handle already in use fails this check instead of silently replacing its open file.
    quon_check(file->type == FileTypeClosed); // reuse a handle only after closing it
    SAData data{};
    data.fopen = SADataFOpen{file, path, access_mode, open_mode, quon_thread_get_current_id()};
    // Set before the request so the handle already counts as an open file. It stays that way even
    // if the open fails, which is why freeing the handle still sends a close.
    file->type = FileTypeOpenFile;
    const bool result = storage_open_waiting(file, StorageCommandFileOpen, &data);
    QUON_LOG_T(TAG, "File %p - %p open (%s)", static_cast<void*>(file),
               reinterpret_cast<void*>(uintptr_t(file->file_id)), path);
    return result;
}

bool storage_file_close(File* file) {
    SAReturn ret{};
    send_file(file, StorageCommandFileClose, &ret);
    QUON_LOG_T(TAG, "File %p - %p closed", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t(file->file_id)));
    // Reset whatever the reply says, so the handle can be opened again even after a failed close.
    file->type = FileTypeClosed;
    return ret.bool_value;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    quon_check(file);
    // A zero-length read returns before buff is checked, so a null buffer is allowed only here.
    if(bytes_to_read == 0) return 0;
    quon_check(buff);
    size_t total = 0;
    while(true) {
        // One request moves at most kMaxTransfer bytes. For example, 100000 bytes go as 65535 and
        // then 34465 at the matching offsets into buff.
        const uint16_t chunk = uint16_t(std::min(bytes_to_read - total, kMaxTransfer));
        SAData data{};
        data.fread = SADataFRead{file, static_cast<uint8_t*>(buff) + total, chunk};
        SAReturn ret{};
        storage_send(file->storage, StorageCommandFileRead, &data, &ret);
        total += ret.uint16_value;
        // Stops on an error, on a short reply (end of file), or once the whole count is done. The
        // total so far is returned even when a later piece fails.
        if(file->error_id != FSE_OK || ret.uint16_value != chunk || total >= bytes_to_read) break;
    }
    return total;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    quon_check(file);
    if(bytes_to_write == 0) return 0;
    quon_check(buff);
    size_t total = 0;
    while(true) {
        // Split the same way as reads, at most kMaxTransfer bytes per request, with each piece
        // taken from the matching offset in buff.
        const uint16_t chunk = uint16_t(std::min(bytes_to_write - total, kMaxTransfer));
        SAData data{};
        data.fwrite = SADataFWrite{file, static_cast<const uint8_t*>(buff) + total, chunk};
        SAReturn ret{};
        storage_send(file->storage, StorageCommandFileWrite, &data, &ret);
        total += ret.uint16_value;
        if(file->error_id != FSE_OK || ret.uint16_value != chunk || total >= bytes_to_write) break;
    }
    return total;
}

// The offset is 32 bits wide, and from_start chooses between an absolute position and one relative
// to the current position.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    quon_check(file);
    SAData data{};
    data.fseek = SADataFSeek{file, offset, from_start};
    SAReturn ret{};
    storage_send(file->storage, StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_tell(File* file) {
    SAReturn ret{};
    send_file(file, StorageCommandFileTell, &ret);
    return ret.uint64_value;
}

bool storage_file_truncate(File* file) {
    SAReturn ret{};
    send_file(file, StorageCommandFileTruncate, &ret);
    return ret.bool_value;
}

uint64_t storage_file_size(File* file) {
    SAReturn ret{};
    send_file(file, StorageCommandFileSize, &ret);
    return ret.uint64_value;
}

bool storage_file_sync(File* file) {
    SAReturn ret{};
    send_file(file, StorageCommandFileSync, &ret);
    return ret.bool_value;
}

bool storage_file_eof(File* file) {
    SAReturn ret{};
    send_file(file, StorageCommandFileEof, &ret);
    return ret.bool_value;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info{};
    // A directory at the path, or any stat error such as a missing path, makes this false.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_open(File* file, const char* path) {
    quon_check(file && path);
    quon_check(file->type == FileTypeClosed);
    SAData data{};
    data.dopen = SADataDOpen{file, path, quon_thread_get_current_id()};
    // Marked as a directory before the request, as storage_file_open does for files, so freeing
    // the handle sends a dir close even after a failed open.
    file->type = FileTypeOpenDir;
    const bool result = storage_open_waiting(file, StorageCommandDirOpen, &data);
    QUON_LOG_T(TAG, "Dir %p - %p open (%s)", static_cast<void*>(file),
               reinterpret_cast<void*>(uintptr_t(file->file_id)), path);
    return result;
}

bool storage_dir_close(File* file) {
    SAReturn ret{};
    send_file(file, StorageCommandDirClose, &ret);
    QUON_LOG_T(TAG, "Dir %p - %p closed", static_cast<void*>(file), reinterpret_cast<void*>(uintptr_t(file->file_id)));
    file->type = FileTypeClosed;
    return ret.bool_value;
}

// Returns false when there are no more entries or on an error; file->error_id tells the two apart.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    quon_check(file);
    SAData data{};
    data.dread = SADataDRead{file, fileinfo, name, name_length};
    SAReturn ret{};
    storage_send(file->storage, StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_rewind(File* file) {
    SAReturn ret{};
    send_file(file, StorageCommandDirRewind, &ret);
    return ret.bool_value;
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    quon_check(path && timestamp);
    SAData data{};
    data.ctimestamp = SADataCTimestamp{path, timestamp, quon_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonTimestamp, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    quon_check(path);
    SAData data{};
    data.cstat = SADataCStat{path, fileinfo, quon_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* is_read_only) {
    quon_check(fs_path && is_read_only);
    SAData data{};
    // Only fs_path and is_read_only are checked here. The two size pointers go to the storage
    // thread as given.
    data.cfsinfo = SADataCFSInfo{fs_path, total_space, free_space, is_read_only, quon_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonFSInfo, &data, &ret);
    return ret.error_value;
}

bool storage_common_exists(Storage* storage, const char* path) {
    // No info buffer is passed, because only the error code matters here.
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

// Sends both paths with check_subdir. The plain form is used by storage_common_equivalent_path,
// and rename also sends the form with check_subdir set.
static bool storage_equivalent(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    quon_check(path1 && path2);
    SAData data{};
    data.cequivpath = SADataCEquivPath{path1, path2, check_subdir, quon_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return storage_equivalent(storage, path1, path2, false);
}

// The storage thread rewrites path in place. The reply is not read.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, QuonString* path) {
    quon_check(path);
    SAData data{};
    data.cresolvepath = SADataCResolvePath{path, quon_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonResolvePath, &data, &ret);
}

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    quon_check(old_path && new_path);
    FileInfo info{};
    FS_Error error = storage_common_stat(storage, old_path, &info);
    if(error != FSE_OK) return error;
    // A plain file needs no walk. Its copy reports the source's error first, then the
    // destination's.
    if(!file_info_is_dir(&info)) return copy_file(storage, old_path, new_path);

    // The top destination directory is created first, so an existing new_path ends the copy here
    // with that error.
    error = storage_common_mkdir(storage, new_path);
    if(error != FSE_OK) return error;
    StorageWalk walk(storage);
    QuonString* entry = quon_string_alloc();
    QuonString* target = quon_string_alloc();
    // The walk needs each entry to begin with old_path. The target is new_path plus the rest of
    // the entry. For example, old "/ext/a", new "/ext/b" and entry "/ext/a/x/y.txt" give
    // "/ext/b/x/y.txt".
    const size_t prefix = std::strlen(old_path);
    if(!walk.open(old_path)) {
        error = walk.error();
    } else {
        while(true) {
            FileInfo entry_info{};
            const StorageWalk::Result result = walk.read(entry, &entry_info);
            if(result == StorageWalk::Result::Last) break;
            if(result == StorageWalk::Result::Error) {
                error = walk.error();
                break;
            }
            quon_string_set_str(target, new_path);
            quon_string_cat_str(target, quon_string_get_cstr(entry) + prefix);
            // Subdirectories are made with mkdir and files copied. A directory has to come before
            // its contents in the walk, or copying into it fails.
            error = file_info_is_dir(&entry_info)
                        ? storage_common_mkdir(storage, quon_string_get_cstr(target))
                        : copy_file(storage, quon_string_get_cstr(entry), quon_string_get_cstr(target));
            if(error != FSE_OK) break;
        }
    }
    quon_string_free(entry);
    quon_string_free(target);
    return error;
}

FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    quon_check(old_path && new_path);
    FileInfo info{};
    // Any stat error, including a missing source, is reported as FSE_INVALID_NAME.
    if(storage_common_stat(storage, old_path, &info) != FSE_OK) return FSE_INVALID_NAME;
    const bool equivalent = storage_common_equivalent_path(storage, old_path, new_path);
    // A directory is refused if a file sits at new_path, if both paths are equivalent, or if the
    // check with the subdirectory flag set matches.
    if(file_info_is_dir(&info)) {
        // Moving a directory into itself would copy forever.
        if(storage_file_exists(storage, new_path) || equivalent ||
           storage_equivalent(storage, old_path, new_path, true)) {
            return FSE_INVALID_NAME;
        }
    } else if(equivalent) {
        // Renaming a file to an equivalent path is a no-op.
        return FSE_OK;
    }
    // Moves are done by copying and then removing. An existing file at the destination is deleted
    // first so that FSOM_CREATE_NEW in the copy can succeed.
    if(storage_file_exists(storage, new_path)) storage_common_remove(storage, new_path);
    const FS_Error error = storage_common_copy(storage, old_path, new_path);
    if(error != FSE_OK) return error;
    // The source is removed only after a full copy. If that removal fails, the copy stays and the
    // result is FSE_INTERNAL.
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

// A path that is already gone counts as removed.
bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

// An existing directory counts as made.
bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

// Without recursion, this walks down into the first subdirectory it finds, deletes the files it
// meets, removes each directory once it is empty and climbs back up by cutting at the last '/'.
// Example: for "/ext/a" holding "b/c.txt", it descends to "/ext/a/b", deletes c.txt, removes b,
// returns to "/ext/a" and removes it.
bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    quon_check(path);
    // Plain files and empty directories go with this single remove, and a missing path counts as
    // done.
    const FS_Error first = storage_common_remove(storage, path);
    if(first == FSE_OK || first == FSE_NOT_EXIST) return true;

    File* dir = storage_file_alloc(storage);
    QuonString* current = quon_string_alloc_set_str(path);
    QuonString* child = quon_string_alloc();
    char name[256];
    bool result = false;
    while(true) {
        // The handle was marked open even though the open failed, so it is closed before leaving.
        if(!storage_dir_open(dir, quon_string_get_cstr(current))) {
            storage_dir_close(dir);
            break;
        }
        bool descended = false;
        bool failed = false;
        FileInfo info{};
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            quon_string_printf(child, "%s/%s", quon_string_get_cstr(current), name);
            if(file_info_is_dir(&info)) {
                // Going down restarts the outer loop on the child, so the parent is opened and
                // scanned again from its start later.
                quon_string_set(current, child);
                descended = true;
                break;
            }
            // The directory handle stays open: removing an entry of it is allowed, only the
            // directory's own path is held.
            if(storage_common_remove(storage, quon_string_get_cstr(child)) != FSE_OK) {
                failed = true;
                break;
            }
        }
        storage_dir_close(dir);
        if(failed) break;
        if(descended) continue;
        if(storage_common_remove(storage, quon_string_get_cstr(current)) != FSE_OK) break;
        // The walk ends once the starting path itself has been removed.
        if(quon_string_equal_str(current, path)) {
            result = true;
            break;
        }
        // Going up strips the last component. For "/ext/a/b" the slash at index 6 leaves "/ext/a".
        const size_t slash = quon_string_search_rchar(current, '/', 0);
        if(slash == QUON_STRING_FAILURE) break;
        quon_string_left(current, slash);
    }
    quon_string_free(child);
    quon_string_free(current);
    storage_file_free(dir);
    return result;
}

// Tries dirname/filename+ext, then with 1, 2 and so on appended to the name, until no such path
// exists. With "log.txt" and "log1.txt" taken, nextfilename becomes "log2", without directory or
// extension.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               QuonString* nextfilename, uint8_t max_len) {
    quon_check(dirname && filename && fileextension && nextfilename);
    QuonString* candidate = quon_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t number = 0;
    while(storage_common_exists(storage, quon_string_get_cstr(candidate))) {
        number++;
        if(number == 0) break; // every 16-bit number is taken; fall back to the bare name
        quon_string_printf(candidate, "%s/%s%u%s", dirname, filename, unsigned(number), fileextension);
    }
    // The number is added only if max_len is larger than the name's length; otherwise the bare
    // name is returned.
    if(number > 0 && max_len > std::strlen(filename)) {
        quon_string_printf(nextfilename, "%s%u", filename, unsigned(number));
    } else {
        quon_string_set_str(nextfilename, filename);
    }
    quon_string_free(candidate);
}

QuonPubSub* storage_get_pubsub(Storage* storage) {
    quon_check(storage);
    return storage->pubsub;
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    // Sends the partition command, whose exact action is left to the storage thread.
    return send_path(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    quon_check(path && info);
    SAData data{};
    data.sdinfo = SADataSDInfo{path, info, quon_thread_get_current_id()};
    SAReturn ret{};
    storage_send(storage, StorageCommandSDInfo, &data, &ret);
    return ret.error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDStatus, path);
}

void storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data{};
    data.readonly = SADataReadOnly{readonly};
    SAReturn ret{};
    // The reply is not read, so a failure is not reported to the caller.
    storage_send(storage, StorageCommandBackupReadOnly, &data, &ret);
}

} // extern "C"
