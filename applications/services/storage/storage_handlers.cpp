// The storage thread's side of every request: one table says, for each command, what it works
// on (a path, an open handle, or the service itself) and which rules must hold before its
// operation runs; the rules are checked in one place, in their fixed order.

#include "storage_i.h"
#include "storages/storage_ext.h"

#include <core/check.h>
#include <core/log.h>
#include <core/pubsub.h>

#include <quon_hal_rtc.h>

#include <cstring>
#include <iterator>

namespace {

constexpr const char* kDataPrefix = STORAGE_APP_DATA_PATH_PREFIX;
constexpr const char* kAssetsPrefix = STORAGE_APP_ASSETS_PATH_PREFIX;

StorageType storage_get_type_by_path(const QuonString* path) {
    const size_t size = quon_string_size(path);
    if(size < 4) return ST_MAX;
    if(size > 4 && quon_string_get_char(path, 4) != '/') return ST_MAX;
    const char* text = quon_string_get_cstr(path);
    if(std::memcmp(text, STORAGE_EXT_PATH_PREFIX, 4) == 0) return ST_EXT;
    if(std::memcmp(text, STORAGE_BKP_PATH_PREFIX, 4) == 0) return ST_BKP;
    return ST_MAX;
}

// Paths come from outside (HTTP, shell): a ".." that would climb above the partition root is
// refused, so no spelling reaches past the prefix that chose the partition.
bool storage_path_stays_inside(const QuonString* path) {
    const char* p = quon_string_get_cstr(path) + 4;
    int depth = 0;
    while(*p) {
        while(*p == '/') p++;
        const char* start = p;
        while(*p && *p != '/') p++;
        const size_t length = size_t(p - start);
        if(length == 2 && start[0] == '.' && start[1] == '.') {
            if(--depth < 0) return false;
        } else if(length > 0 && !(length == 1 && start[0] == '.')) {
            depth++;
        }
    }
    return true;
}

void storage_make_backend_path(Storage* app, StorageData* data) {
    quon_string_set_str(app->path_storage, data->fs_api->storage.prefix(data));
    quon_string_cat_str(app->path_storage, quon_string_get_cstr(app->path_aliased) + 4);
}

void storage_ensure_app_folder(Storage* app, const char* appid) {
    StorageData* ext = &app->storage[ST_EXT];
    if(ext->status != StorageStatusOK) return;
    const char* prefix = ext->fs_api->storage.prefix(ext);
    QuonString* folder = quon_string_alloc_printf("%sapps_data/%s", prefix, appid);
    if(ext->fs_api->common.stat(ext, quon_string_get_cstr(folder), nullptr) != FSE_OK) {
        QuonString* parent = quon_string_alloc_printf("%sapps_data", prefix);
        ext->fs_api->common.mkdir(ext, quon_string_get_cstr(parent)); // errors ignored: may exist
        ext->fs_api->common.mkdir(ext, quon_string_get_cstr(folder));
        quon_string_free(parent);
    }
    quon_string_free(folder);
}

void storage_apply_aliases(Storage* app, QuonThreadId thread_id, bool create_folders) {
    QuonString* path = app->path_aliased;
    const char* appid = quon_thread_get_appid(thread_id);
    if(quon_string_start_with_str(path, kDataPrefix)) {
        QuonString* expansion = quon_string_alloc_printf("/ext/apps_data/%s", appid);
        quon_string_replace_at(path, 0, std::strlen(kDataPrefix), quon_string_get_cstr(expansion));
        quon_string_free(expansion);
        if(create_folders) storage_ensure_app_folder(app, appid);
    } else if(quon_string_start_with_str(path, kAssetsPrefix)) {
        QuonString* expansion = quon_string_alloc_printf("/ext/apps_assets/%s", appid);
        quon_string_replace_at(path, 0, std::strlen(kAssetsPrefix), quon_string_get_cstr(expansion));
        quon_string_free(expansion);
    }
}

// Expands `path` into path_aliased/path_storage and finds its partition.
FS_Error storage_prepare_path(Storage* app, const char* path, QuonThreadId thread_id, bool create_folders,
                              bool needs_mount, StorageData** out) {
    quon_check(path);
    quon_string_set_str(app->path_aliased, path);
    storage_apply_aliases(app, thread_id, create_folders);
    const StorageType type = storage_get_type_by_path(app->path_aliased);
    if(type == ST_MAX || !storage_path_stays_inside(app->path_aliased)) return FSE_INVALID_NAME;
    StorageData* data = &app->storage[type];
    *out = data;
    if(needs_mount && data->status != StorageStatusOK) return FSE_NOT_READY;
    storage_make_backend_path(app, data);
    return FSE_OK;
}

void touch(StorageData* data) {
    data->timestamp = quon_hal_rtc_get_timestamp();
}

StorageData* find_partition_of(Storage* app, File* file) {
    for(StorageData& data : app->storage) {
        if(storage_file_record_find(&data, file)) return &data;
    }
    return nullptr;
}

void publish(Storage* app, StorageEventType type) {
    StorageEvent event{uint8_t(type)};
    quon_pubsub_publish(app->pubsub, &event);
}

/* What a request works on, and the rules that must hold before its operation runs. */

enum class Target : uint8_t {
    Path,    // a virtual path: aliases applied, partition found by the prefix
    Handle,  // an open file or directory: partition found by the handle's open record
    Service, // the service itself (the operation checks what it needs)
};

enum class Write : uint8_t {
    No,
    Yes,                // refused on a read-only partition; marks the partition changed
    IfOpenedForWriting, // as Yes when the access mode includes writing
};

// The path of a path request, and the handle that carries its result (opens), if any.
struct PathArgs {
    const char* path;
    QuonThreadId thread_id;
    File* file;
};

struct Request {
    Storage* app;
    SAData* data;
    SAReturn* reply;
    StorageData* partition; // found by the rules (path and handle requests)
    File* file;             // the handle of a handle request or of an open
};

struct Operation {
    StorageCommand command;
    Target target;
    bool needs_mount;       // the partition must be mounted, else FSE_NOT_READY
    Write write;            // write access to the partition
    bool creates_folders;   // "/data" creates the calling application's folder first
    bool refuses_open_path; // the path must not be held open, else FSE_ALREADY_OPEN
    PathArgs (*path_args)(SAData* data);
    void (*run)(Request& request);
};

const char* backend_path(const Request& request) {
    return quon_string_get_cstr(request.app->path_storage);
}

const FS_Api* api(const Request& request) {
    return request.partition->fs_api;
}

/* path arguments */

PathArgs fopen_args(SAData* d) {
    return {d->fopen.path, d->fopen.thread_id, d->fopen.file};
}
PathArgs dopen_args(SAData* d) {
    return {d->dopen.path, d->dopen.thread_id, d->dopen.file};
}
PathArgs timestamp_args(SAData* d) {
    return {d->ctimestamp.path, d->ctimestamp.thread_id, nullptr};
}
PathArgs stat_args(SAData* d) {
    return {d->cstat.path, d->cstat.thread_id, nullptr};
}
PathArgs fsinfo_args(SAData* d) {
    quon_check(d->cfsinfo.is_read_only);
    return {d->cfsinfo.fs_path, d->cfsinfo.thread_id, nullptr};
}
PathArgs sdinfo_args(SAData* d) {
    return {d->sdinfo.path, d->sdinfo.thread_id, nullptr};
}
PathArgs path_args(SAData* d) {
    return {d->path.path, d->path.thread_id, nullptr};
}

/* operations on paths */

void run_file_open(Request& r) {
    const SADataFOpen& d = r.data->fopen;
    storage_file_record_add(r.app, r.partition, r.file, r.app->path_aliased);
    r.reply->bool_value = api(r)->file.open(r.partition, r.file, backend_path(r), d.access_mode, d.open_mode);
}

void run_dir_open(Request& r) {
    storage_file_record_add(r.app, r.partition, r.file, r.app->path_aliased);
    r.reply->bool_value = api(r)->dir.open(r.partition, r.file, backend_path(r));
}

void run_timestamp(Request& r) {
    *r.data->ctimestamp.timestamp = r.partition->timestamp;
    r.reply->error_value = FSE_OK;
}

void run_stat(Request& r) {
    r.reply->error_value = api(r)->common.stat(r.partition, backend_path(r), r.data->cstat.fileinfo);
}

void run_remove(Request& r) {
    r.reply->error_value = api(r)->common.remove(r.partition, backend_path(r));
}

void run_mkdir(Request& r) {
    r.reply->error_value = api(r)->common.mkdir(r.partition, backend_path(r));
}

void run_fs_info(Request& r) {
    const SADataCFSInfo& d = r.data->cfsinfo;
    *d.is_read_only = r.partition->read_only;
    r.reply->error_value = api(r)->common.fs_info(r.partition, backend_path(r), d.total_space, d.free_space);
}

// Card requests mark the partition once the card has been touched.
void run_format(Request& r) {
    r.reply->error_value = api(r)->storage.format(r.partition);
    touch(r.partition);
}

void run_mount(Request& r) {
    r.reply->error_value = api(r)->storage.mount(r.partition);
    touch(r.partition);
}

void run_unmount(Request& r) {
    r.reply->error_value = api(r)->storage.unmount(r.partition);
    touch(r.partition);
}

void run_sd_info(Request& r) {
    r.reply->error_value = api(r)->storage.info(r.partition, r.data->sdinfo.info);
    touch(r.partition);
}

// The rules have already answered: mounted, or why not.
void run_sd_status(Request& r) {
    r.reply->error_value = FSE_OK;
}

/* operations on open handles */

void run_file_close(Request& r) {
    r.reply->bool_value = api(r)->file.close(r.partition, r.file);
    storage_file_record_remove(r.partition, r.file);
    r.file->file_id = 0;
    publish(r.app, StorageEventTypeFileClose);
}

void run_dir_close(Request& r) {
    r.reply->bool_value = api(r)->dir.close(r.partition, r.file);
    storage_file_record_remove(r.partition, r.file);
    r.file->file_id = 0;
    publish(r.app, StorageEventTypeDirClose);
}

void run_read(Request& r) {
    const SADataFRead& d = r.data->fread;
    r.reply->uint16_value = api(r)->file.read(r.partition, r.file, d.buff, d.bytes_to_read);
}

void run_write(Request& r) {
    const SADataFWrite& d = r.data->fwrite;
    r.reply->uint16_value = api(r)->file.write(r.partition, r.file, d.buff, d.bytes_to_write);
}

void run_seek(Request& r) {
    const SADataFSeek& d = r.data->fseek;
    r.reply->bool_value = api(r)->file.seek(r.partition, r.file, d.offset, d.from_start);
}

void run_tell(Request& r) {
    r.reply->uint64_value = api(r)->file.tell(r.partition, r.file);
}

void run_truncate(Request& r) {
    r.reply->bool_value = api(r)->file.truncate(r.partition, r.file);
}

void run_size(Request& r) {
    r.reply->uint64_value = api(r)->file.size(r.partition, r.file);
}

void run_sync(Request& r) {
    r.reply->bool_value = api(r)->file.sync(r.partition, r.file);
}

void run_eof(Request& r) {
    r.reply->bool_value = api(r)->file.eof(r.partition, r.file);
}

void run_dir_read(Request& r) {
    const SADataDRead& d = r.data->dread;
    r.reply->bool_value = api(r)->dir.read(r.partition, r.file, d.fileinfo, d.name, d.name_length);
}

void run_dir_rewind(Request& r) {
    r.reply->bool_value = api(r)->dir.rewind(r.partition, r.file);
}

/* requests to the service itself */

bool process_equivalent(Storage* app, SADataCEquivPath* d) {
    QuonString* path1 = quon_string_alloc_set_str(d->path1);
    QuonString* path2 = quon_string_alloc_set_str(d->path2);
    quon_string_trim(path1, "/"); // trailing only: restore a leading one below
    quon_string_trim(path2, "/");
    auto restore_root = [](QuonString* path, const char* original) {
        if(original[0] == '/') quon_string_replace_at(path, 0, 0, "/");
    };
    restore_root(path1, d->path1);
    restore_root(path2, d->path2);
    bool result = false;
    StorageData* data1 = nullptr;
    StorageData* data2 = nullptr;
    // Both paths are expanded through the scratch string in turn (no folder creation).
    FS_Error e1 = storage_prepare_path(app, quon_string_get_cstr(path1), d->thread_id, false, true, &data1);
    QuonString* full1 = quon_string_alloc_set(app->path_aliased);
    FS_Error e2 = storage_prepare_path(app, quon_string_get_cstr(path2), d->thread_id, false, true, &data2);
    QuonString* full2 = quon_string_alloc_set(app->path_aliased);
    if(d->check_subdir) {
        quon_string_push_back(full1, '/');
        quon_string_push_back(full2, '/');
        quon_string_left(full2, quon_string_size(full1));
    }
    if(e1 == FSE_OK && e2 == FSE_OK && data1 == data2) {
        result = data1->fs_api->common.equivalent_path(quon_string_get_cstr(full1), quon_string_get_cstr(full2));
    }
    quon_string_free(full1);
    quon_string_free(full2);
    quon_string_free(path1);
    quon_string_free(path2);
    return result;
}

FS_Error process_make_partitions(Storage* app, const char* path) {
    if(std::strcmp(path, "/") != 0) return FSE_INVALID_NAME;
    if(app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only) return FSE_DENIED;
    // The card's layout is rewritten underneath both volumes: let go of them first so no stale
    // cached sector of the old file systems is written over the new ones.
    for(StorageData& data : app->storage) {
        if(data.status == StorageStatusOK) data.fs_api->storage.unmount(&data);
    }
    const FS_Error error = storage_ext_mk_partitions();
    touch(&app->storage[ST_BKP]);
    touch(&app->storage[ST_EXT]);
    return error;
}

void run_equivalent(Request& r) {
    r.reply->bool_value = process_equivalent(r.app, &r.data->cequivpath);
}

void run_make_partitions(Request& r) {
    r.reply->error_value = process_make_partitions(r.app, r.data->path.path);
}

void run_resolve_path(Request& r) {
    SADataCResolvePath& d = r.data->cresolvepath;
    quon_string_set(r.app->path_aliased, d.path);
    storage_apply_aliases(r.app, d.thread_id, true);
    quon_string_set(d.path, r.app->path_aliased);
}

void run_backup_read_only(Request& r) {
    r.app->storage[ST_BKP].read_only = r.data->readonly.readonly;
    r.reply->bool_value = true;
}

/* the table, in command order */

using T = Target;
using W = Write;
constexpr bool M = true; // needs mount
constexpr bool F = true; // creates folders
constexpr bool O = true; // refuses an open path
constexpr bool _ = false;

constexpr Operation kOperations[] = {
    // command                              target      mount write                 folders open  path args       operation
    {StorageCommandFileOpen, T::Path, M, W::IfOpenedForWriting, F, O, fopen_args, run_file_open},
    {StorageCommandFileClose, T::Handle, _, W::No, _, _, nullptr, run_file_close},
    {StorageCommandFileRead, T::Handle, _, W::No, _, _, nullptr, run_read},
    {StorageCommandFileWrite, T::Handle, _, W::Yes, _, _, nullptr, run_write},
    {StorageCommandFileSeek, T::Handle, _, W::No, _, _, nullptr, run_seek},
    {StorageCommandFileTell, T::Handle, _, W::No, _, _, nullptr, run_tell},
    {StorageCommandFileTruncate, T::Handle, _, W::Yes, _, _, nullptr, run_truncate},
    {StorageCommandFileSize, T::Handle, _, W::No, _, _, nullptr, run_size},
    {StorageCommandFileSync, T::Handle, _, W::Yes, _, _, nullptr, run_sync},
    {StorageCommandFileEof, T::Handle, _, W::No, _, _, nullptr, run_eof},
    {StorageCommandDirOpen, T::Path, M, W::No, F, O, dopen_args, run_dir_open},
    {StorageCommandDirClose, T::Handle, _, W::No, _, _, nullptr, run_dir_close},
    {StorageCommandDirRead, T::Handle, _, W::No, _, _, nullptr, run_dir_read},
    {StorageCommandDirRewind, T::Handle, _, W::No, _, _, nullptr, run_dir_rewind},
    {StorageCommandCommonTimestamp, T::Path, M, W::No, _, _, timestamp_args, run_timestamp},
    {StorageCommandCommonStat, T::Path, M, W::No, _, _, stat_args, run_stat},
    {StorageCommandCommonRemove, T::Path, M, W::Yes, _, O, path_args, run_remove},
    {StorageCommandCommonMkDir, T::Path, M, W::Yes, F, _, path_args, run_mkdir},
    {StorageCommandCommonFSInfo, T::Path, M, W::No, _, _, fsinfo_args, run_fs_info},
    {StorageCommandSDFormat, T::Path, _, W::Yes, _, _, path_args, run_format},
    {StorageCommandSDMakePartitions, T::Service, _, W::No, _, _, nullptr, run_make_partitions},
    {StorageCommandSDUnmount, T::Path, _, W::Yes, _, _, path_args, run_unmount},
    {StorageCommandSDInfo, T::Path, M, W::No, _, _, sdinfo_args, run_sd_info},
    {StorageCommandSDStatus, T::Path, M, W::No, _, _, path_args, run_sd_status},
    {StorageCommandCommonResolvePath, T::Service, _, W::No, _, _, nullptr, run_resolve_path},
    {StorageCommandSDMount, T::Path, _, W::Yes, _, _, path_args, run_mount},
    {StorageCommandCommonEquivalentPath, T::Service, _, W::No, _, _, nullptr, run_equivalent},
    {StorageCommandBackupReadOnly, T::Service, _, W::No, _, _, nullptr, run_backup_read_only},
};

constexpr bool table_in_command_order() {
    for(size_t i = 0; i < std::size(kOperations); i++) {
        if(size_t(kOperations[i].command) != i) return false;
        if((kOperations[i].target == Target::Path) != (kOperations[i].path_args != nullptr)) return false;
    }
    return true;
}
static_assert(table_in_command_order(), "one row per command, in command order; path rows name their path");

// Checks the rules of `op` for the request and finds its partition; FSE_OK when the operation
// may run.
FS_Error check_rules(const Operation& op, Request& r) {
    switch(op.target) {
    case Target::Service: return FSE_OK;
    case Target::Handle:
        // Every handle request's payload starts with the handle.
        r.file = r.data->file.file;
        r.partition = find_partition_of(r.app, r.file);
        if(!r.partition) return FSE_INVALID_PARAMETER;
        break;
    case Target::Path: {
        const PathArgs args = op.path_args(r.data);
        r.file = args.file;
        const FS_Error error =
            storage_prepare_path(r.app, args.path, args.thread_id, op.creates_folders, op.needs_mount, &r.partition);
        if(r.file) r.file->error_id = error;
        if(error != FSE_OK) return error;
        if(op.refuses_open_path && storage_path_already_open(r.app->path_aliased, r.partition)) return FSE_ALREADY_OPEN;
        break;
    }
    }
    const bool writes =
        op.write == Write::Yes || (op.write == Write::IfOpenedForWriting && (r.data->fopen.access_mode & FSAM_WRITE));
    if(writes) {
        if(r.partition->read_only) return FSE_DENIED;
        touch(r.partition);
    }
    return FSE_OK;
}

// A request refused by its rules: handle requests and opens report on the handle and answer
// false or 0, the others answer the error.
void refuse(Request& r, FS_Error error) {
    if(r.file) {
        r.file->error_id = error;
        std::memset(r.reply, 0, sizeof(*r.reply));
    } else {
        r.reply->error_value = error;
    }
}

} // namespace

void storage_process_message(Storage* app, StorageMessage* message) {
    if(size_t(message->command) >= std::size(kOperations)) quon_crash("unknown storage command");
    const Operation& op = kOperations[message->command];
    Request request{app, message->data, message->return_data, nullptr, nullptr};
    const FS_Error error = check_rules(op, request);
    if(error == FSE_OK) {
        op.run(request);
    } else {
        refuse(request, error);
    }
    quon_string_reset(app->path_aliased);
    quon_string_reset(app->path_storage);
}
