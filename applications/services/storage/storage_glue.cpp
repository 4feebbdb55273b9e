// Open-record bookkeeping of the partitions and the texts of errors and states.

#include "storage_i.h"

#include <core/check.h>

#include <algorithm>

extern "C" {

// Tests only the FSF_DIRECTORY bit; a null file_info fails the check.
bool file_info_is_dir(const FileInfo* file_info) {
    quon_check(file_info);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

// No default case: values outside FS_Error fall through to "unknown error".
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

// FST_UNKNOWN shares the final "UNKNOWN" return with any out-of-range value.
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

} // extern "C"

// Values outside StorageStatus give "unknown".
const char* storage_data_status_text(StorageStatus status) {
    switch(status) {
    case StorageStatusOK: return "ok";
    case StorageStatusNotReady: return "not ready";
    case StorageStatusNotMounted: return "not mounted";
    case StorageStatusNoFS: return "no filesystem";
    case StorageStatusNotAccessible: return "not accessible";
    case StorageStatusErrorInternal: return "internal";
    }
    return "unknown";
}

// Starts with no back end and NotReady status, so requests that need a mount are refused until a
// back end sets fs_api and status.
void storage_data_init(StorageData* data) {
    data->fs_api = nullptr;
    data->api.tick = nullptr;
    data->data = nullptr;
    data->status = StorageStatusNotReady;
    data->files = new std::list<StorageFile>();
    data->read_only = false;
}

StorageStatus storage_data_status(StorageData* data) {
    return data->status;
}

StorageFile* storage_file_record_add(Storage* app, StorageData* data, File* file, const QuonString* path) {
    // A counter rather than the record's address: ids never repeat, so a stale handle can
    // never match a newer record, and the id fits 32 bits on a 64-bit host as well.
    uint32_t id = ++app->next_file_id;
    // Skips 0 on wrap-around because 0 means no record: at next_file_id 0xFFFFFFFF the first
    // increment gives 0 and the second gives 1.
    if(id == 0) id = ++app->next_file_id;
    // The path copy is freed by storage_file_record_remove; file_data stays null until the back
    // end sets it.
    data->files->push_back(StorageFile{file, nullptr, quon_string_alloc_set(path), id});
    file->file_id = id;
    return &data->files->back();
}

StorageFile* storage_file_record_find(StorageData* data, const File* file) {
    // Unopened and closed handles carry id 0 and can match no record.
    if(file->file_id == 0) return nullptr;
    for(StorageFile& record : *data->files) {
        // Id and File pointer must both match, so a reused File with a stale id finds nothing.
        if(record.id == file->file_id && record.file == file) return &record;
    }
    return nullptr;
}

bool storage_file_record_remove(StorageData* data, const File* file) {
    for(auto it = data->files->begin(); it != data->files->end(); ++it) {
        if(it->id == file->file_id && it->file == file) {
            // file_id is left unchanged here; the close handlers reset it to 0 themselves.
            quon_string_free(it->path);
            data->files->erase(it);
            return true;
        }
    }
    return false;
}

bool storage_path_already_open(const QuonString* path, StorageData* data) {
    // Scans only this partition's records, comparing their stored aliased paths with
    // quon_string_equal.
    return std::any_of(data->files->begin(), data->files->end(),
                       [&](const StorageFile& record) { return quon_string_equal(record.path, path); });
}

void* storage_get_storage_file_data(const File* file, StorageData* data) {
    StorageFile* record = storage_file_record_find(data, file);
    // A handle with no record on this partition crashes here instead of returning null.
    quon_check(record);
    return record->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* data) {
    StorageFile* record = storage_file_record_find(data, file);
    quon_check(record);
    record->file_data = file_data;
}
