// The storage thread's side of every request: path preparation, the per-command checks in
// their fixed order, then the partition's back end.

#include "storage_i.h"
#include "storages/storage_ext.h"

#include <core/check.h>
#include <core/log.h>
#include <core/pubsub.h>

#include <quon_hal_rtc.h>

#include <cstring>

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

enum class Need { Mounted, AnyState };

// Expands `path` into path_aliased/path_storage and finds its partition.
FS_Error storage_prepare_path(
    Storage* app, const char* path, QuonThreadId thread_id, bool create_folders, Need need, StorageData** out) {
    quon_check(path);
    quon_string_set_str(app->path_aliased, path);
    storage_apply_aliases(app, thread_id, create_folders);
    const StorageType type = storage_get_type_by_path(app->path_aliased);
    if(type == ST_MAX || !storage_path_stays_inside(app->path_aliased)) return FSE_INVALID_NAME;
    StorageData* data = &app->storage[type];
    *out = data;
    if(need == Need::Mounted && data->status != StorageStatusOK) return FSE_NOT_READY;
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

bool process_file_open(Storage* app, SADataFOpen* d) {
    File* file = d->file;
    StorageData* data = nullptr;
    file->error_id = storage_prepare_path(app, d->path, d->thread_id, true, Need::Mounted, &data);
    if(file->error_id != FSE_OK) return false;
    if(storage_path_already_open(app->path_aliased, data)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    if(d->access_mode & FSAM_WRITE) {
        if(data->read_only) {
            file->error_id = FSE_DENIED;
            return false;
        }
        touch(data);
    }
    storage_file_record_add(app, data, file, app->path_aliased);
    return data->fs_api->file.open(data, file, quon_string_get_cstr(app->path_storage), d->access_mode, d->open_mode);
}

bool process_dir_open(Storage* app, SADataDOpen* d) {
    File* file = d->file;
    StorageData* data = nullptr;
    file->error_id = storage_prepare_path(app, d->path, d->thread_id, true, Need::Mounted, &data);
    if(file->error_id != FSE_OK) return false;
    if(storage_path_already_open(app->path_aliased, data)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    storage_file_record_add(app, data, file, app->path_aliased);
    return data->fs_api->dir.open(data, file, quon_string_get_cstr(app->path_storage));
}

bool process_close(Storage* app, File* file, bool is_dir) {
    StorageData* data = find_partition_of(app, file);
    if(!data) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    const bool result = is_dir ? data->fs_api->dir.close(data, file) : data->fs_api->file.close(data, file);
    storage_file_record_remove(data, file);
    file->file_id = 0;
    publish(app, is_dir ? StorageEventTypeDirClose : StorageEventTypeFileClose);
    return result;
}

// Finds the partition of an open handle, or marks the handle's error.
StorageData* open_partition(Storage* app, File* file) {
    StorageData* data = find_partition_of(app, file);
    if(!data) file->error_id = FSE_INVALID_PARAMETER;
    return data;
}

StorageData* writable_partition(Storage* app, File* file) {
    StorageData* data = open_partition(app, file);
    if(!data) return nullptr;
    if(data->read_only) {
        file->error_id = FSE_DENIED;
        return nullptr;
    }
    touch(data);
    return data;
}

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
    FS_Error e1 = storage_prepare_path(app, quon_string_get_cstr(path1), d->thread_id, false, Need::Mounted, &data1);
    QuonString* full1 = quon_string_alloc_set(app->path_aliased);
    FS_Error e2 = storage_prepare_path(app, quon_string_get_cstr(path2), d->thread_id, false, Need::Mounted, &data2);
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

} // namespace

void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* d = message->data;
    SAReturn* r = message->return_data;
    StorageData* data = nullptr;
    FS_Error error = FSE_OK;

    switch(message->command) {
    case StorageCommandFileOpen:
        r->bool_value = process_file_open(app, &d->fopen);
        break;
    case StorageCommandFileClose:
        r->bool_value = process_close(app, d->file.file, false);
        break;
    case StorageCommandFileRead:
        data = open_partition(app, d->fread.file);
        r->uint16_value = data ? data->fs_api->file.read(data, d->fread.file, d->fread.buff, d->fread.bytes_to_read) : 0;
        break;
    case StorageCommandFileWrite:
        data = writable_partition(app, d->fwrite.file);
        r->uint16_value =
            data ? data->fs_api->file.write(data, d->fwrite.file, d->fwrite.buff, d->fwrite.bytes_to_write) : 0;
        break;
    case StorageCommandFileSeek:
        data = open_partition(app, d->fseek.file);
        r->bool_value = data ? data->fs_api->file.seek(data, d->fseek.file, d->fseek.offset, d->fseek.from_start) : false;
        break;
    case StorageCommandFileTell:
        data = open_partition(app, d->file.file);
        r->uint64_value = data ? data->fs_api->file.tell(data, d->file.file) : 0;
        break;
    case StorageCommandFileTruncate:
        data = writable_partition(app, d->file.file);
        r->bool_value = data ? data->fs_api->file.truncate(data, d->file.file) : false;
        break;
    case StorageCommandFileSize:
        data = open_partition(app, d->file.file);
        r->uint64_value = data ? data->fs_api->file.size(data, d->file.file) : 0;
        break;
    case StorageCommandFileSync:
        data = writable_partition(app, d->file.file);
        r->bool_value = data ? data->fs_api->file.sync(data, d->file.file) : false;
        break;
    case StorageCommandFileEof:
        data = open_partition(app, d->file.file);
        r->bool_value = data ? data->fs_api->file.eof(data, d->file.file) : false;
        break;
    case StorageCommandDirOpen:
        r->bool_value = process_dir_open(app, &d->dopen);
        break;
    case StorageCommandDirClose:
        r->bool_value = process_close(app, d->file.file, true);
        break;
    case StorageCommandDirRead:
        data = open_partition(app, d->dread.file);
        r->bool_value = data ? data->fs_api->dir.read(data, d->dread.file, d->dread.fileinfo, d->dread.name,
                                                      d->dread.name_length)
                             : false;
        break;
    case StorageCommandDirRewind:
        data = open_partition(app, d->file.file);
        r->bool_value = data ? data->fs_api->dir.rewind(data, d->file.file) : false;
        break;
    case StorageCommandCommonTimestamp:
        error = storage_prepare_path(app, d->ctimestamp.path, d->ctimestamp.thread_id, false, Need::Mounted, &data);
        if(error == FSE_OK) *d->ctimestamp.timestamp = data->timestamp;
        r->error_value = error;
        break;
    case StorageCommandCommonStat:
        error = storage_prepare_path(app, d->cstat.path, d->cstat.thread_id, false, Need::Mounted, &data);
        if(error == FSE_OK) error = data->fs_api->common.stat(data, quon_string_get_cstr(app->path_storage), d->cstat.fileinfo);
        r->error_value = error;
        break;
    case StorageCommandCommonRemove:
        error = storage_prepare_path(app, d->path.path, d->path.thread_id, false, Need::Mounted, &data);
        if(error == FSE_OK && storage_path_already_open(app->path_aliased, data)) error = FSE_ALREADY_OPEN;
        if(error == FSE_OK && data->read_only) error = FSE_DENIED;
        if(error == FSE_OK) {
            touch(data);
            error = data->fs_api->common.remove(data, quon_string_get_cstr(app->path_storage));
        }
        r->error_value = error;
        break;
    case StorageCommandCommonMkDir:
        error = storage_prepare_path(app, d->path.path, d->path.thread_id, true, Need::Mounted, &data);
        if(error == FSE_OK && data->read_only) error = FSE_DENIED;
        if(error == FSE_OK) {
            touch(data);
            error = data->fs_api->common.mkdir(data, quon_string_get_cstr(app->path_storage));
        }
        r->error_value = error;
        break;
    case StorageCommandCommonFSInfo:
        quon_check(d->cfsinfo.is_read_only);
        error = storage_prepare_path(app, d->cfsinfo.fs_path, d->cfsinfo.thread_id, false, Need::Mounted, &data);
        if(error == FSE_OK) {
            *d->cfsinfo.is_read_only = data->read_only;
            error = data->fs_api->common.fs_info(data, quon_string_get_cstr(app->path_storage), d->cfsinfo.total_space,
                                                 d->cfsinfo.free_space);
        }
        r->error_value = error;
        break;
    case StorageCommandSDFormat:
        error = storage_prepare_path(app, d->path.path, d->path.thread_id, false, Need::AnyState, &data);
        if(error == FSE_OK && data->read_only) error = FSE_DENIED;
        if(error == FSE_OK) {
            error = data->fs_api->storage.format(data);
            touch(data);
        }
        r->error_value = error;
        break;
    case StorageCommandSDMakePartitions:
        r->error_value = process_make_partitions(app, d->path.path);
        break;
    case StorageCommandSDMount:
    case StorageCommandSDUnmount:
        error = storage_prepare_path(app, d->path.path, d->path.thread_id, false, Need::AnyState, &data);
        if(error == FSE_OK && data->read_only) error = FSE_DENIED;
        if(error == FSE_OK) {
            error = message->command == StorageCommandSDMount ? data->fs_api->storage.mount(data)
                                                              : data->fs_api->storage.unmount(data);
            touch(data);
        }
        r->error_value = error;
        break;
    case StorageCommandSDInfo:
        error = storage_prepare_path(app, d->sdinfo.path, d->sdinfo.thread_id, false, Need::Mounted, &data);
        if(error == FSE_OK) {
            error = data->fs_api->storage.info(data, d->sdinfo.info);
            touch(data);
        }
        r->error_value = error;
        break;
    case StorageCommandSDStatus:
        r->error_value = storage_prepare_path(app, d->path.path, d->path.thread_id, false, Need::Mounted, &data);
        break;
    case StorageCommandCommonResolvePath:
        quon_string_set(app->path_aliased, d->cresolvepath.path);
        storage_apply_aliases(app, d->cresolvepath.thread_id, true);
        quon_string_set(d->cresolvepath.path, app->path_aliased);
        break;
    case StorageCommandCommonEquivalentPath:
        r->bool_value = process_equivalent(app, &d->cequivpath);
        break;
    case StorageCommandBackupReadOnly:
        app->storage[ST_BKP].read_only = d->readonly.readonly;
        r->bool_value = true;
        break;
    default:
        quon_crash("unknown storage command");
    }

    quon_string_reset(app->path_aliased);
    quon_string_reset(app->path_storage);
}
