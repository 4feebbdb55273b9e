// The storage service: the service object and the open records of its partitions, start-up
// checks of the card, then one request at a time for ever.

#include "storage_i.h"
#include "storage_posix.h"
#include "storages/storage_ext.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <quon_hal_rtc.h>

#include <algorithm>

#define TAG "Storage"

namespace {

// Up to 8 requests can wait. Each slot holds a whole `StorageMessage`, whose data and reply
// pointers lead into the caller's memory.
constexpr uint32_t kQueueDepth = 8;
// Both scratch path strings get 256 bytes of room up front.
constexpr size_t kScratchReserve = 256;
// A backup partition this large comes from an old partition table; it is not used.
constexpr uint64_t kBackupTooBig = 537919488ULL; // 513 MiB

// Builds the service with both partitions set to NotReady and stamped with the RTC time. The
// backup and external partitions are bound to drives here, but nothing is mounted yet.
Storage* storage_app_alloc() {
    auto* app = new Storage{};
    app->message_queue = quon_message_queue_alloc(kQueueDepth, sizeof(StorageMessage));
    app->pubsub = quon_pubsub_alloc();
    app->path_aliased = quon_string_alloc();
    app->path_storage = quon_string_alloc();
    quon_string_reserve(app->path_aliased, kScratchReserve);
    quon_string_reserve(app->path_storage, kScratchReserve);
    for(StorageData& data : app->storage) {
        storage_data_init(&data);
        data.timestamp = quon_hal_rtc_get_timestamp();
    }
    // Backup first: it gets drive "0:/", the external partition "1:/".
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    return app;
}

// Start-up runs in a fixed order: card init, backup mount, backup size check, external mount. Any
// failure before the external mount returns early and leaves the external partition unmounted; a
// failed external mount is only logged.
void storage_app_start(Storage* app) {
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];
    const int bsp = storage_ext_init_bsp();
    if(bsp != 0) {
        QUON_LOG_E(TAG, "Storage bsp init failed: %d", bsp);
        return;
    }
    if(bkp->fs_api->storage.mount(bkp) != FSE_OK) {
        QUON_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(bkp->status));
        return;
    }
    uint64_t total = 0;
    // Asks the backup for its total size on its own drive prefix; free space is not wanted, so
    // nullptr is passed.
    const FS_Error check = bkp->fs_api->common.fs_info(bkp, bkp->fs_api->storage.prefix(bkp), &total, nullptr);
    if(check != FSE_OK) {
        QUON_LOG_E(TAG, "Backup check failed: %s", storage_error_get_desc(check));
        bkp->fs_api->storage.unmount(bkp);
        return;
    }
    // A total of exactly 513 MiB is already rejected. A backup of about 256 MiB, the size
    // `storage_ext_mk_partitions` lays out, stays below the limit.
    if(total >= kBackupTooBig) {
        QUON_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   (unsigned long long)(total / (1024 * 1024)));
        bkp->fs_api->storage.unmount(bkp);
        return;
    }
    // A backup that passes stays mounted but is marked read-only.
    bkp->read_only = true;
    if(ext->fs_api->storage.mount(ext) != FSE_OK) {
        QUON_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(ext->status));
    }
}

} // namespace

// Text for log lines; a value outside the enum gives "unknown".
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

// Each partition owns a heap list of open-handle records; `fs_api` and `data` are filled in later
// by `storage_ext_init`.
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
    // When the counter is at `UINT32_MAX`, the increment wraps to 0 and is bumped again to 1. This
    // keeps 0 free to mean "no record", which `storage_file_record_find` checks.
    if(id == 0) id = ++app->next_file_id;
    data->files->push_back(StorageFile{file, nullptr, quon_string_alloc_set(path), id});
    file->file_id = id;
    // The record sits in a `std::list`, so the returned pointer stays valid while other records
    // are added or removed.
    return &data->files->back();
}

StorageFile* storage_file_record_find(StorageData* data, const File* file) {
    // A handle is matched by both its id and its address; id 0 means it was never registered.
    if(file->file_id == 0) return nullptr;
    for(StorageFile& record : *data->files) {
        if(record.id == file->file_id && record.file == file) return &record;
    }
    return nullptr;
}

// Frees the record's path copy before erasing it. If no record matches, it returns false and
// leaves the list unchanged.
bool storage_file_record_remove(StorageData* data, const File* file) {
    for(auto it = data->files->begin(); it != data->files->end(); ++it) {
        if(it->id == file->file_id && it->file == file) {
            quon_string_free(it->path);
            data->files->erase(it);
            return true;
        }
    }
    return false;
}

// Checks every open record of this one partition, comparing full paths with `quon_string_equal`.
bool storage_path_already_open(const QuonString* path, StorageData* data) {
    return std::any_of(data->files->begin(), data->files->end(),
                       [&](const StorageFile& record) { return quon_string_equal(record.path, path); });
}

void* storage_get_storage_file_data(const File* file, StorageData* data) {
    StorageFile* record = storage_file_record_find(data, file);
    // Aborts if the handle has no record in this partition.
    quon_check(record);
    return record->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* data) {
    StorageFile* record = storage_file_record_find(data, file);
    quon_check(record);
    record->file_data = file_data;
}

// Start-up checks run first, then the descriptor hooks, and only then is the record published and
// the serving loop begun.
extern "C" int32_t storage_srv(void* context) {
    (void)context;
    Storage* app = storage_app_alloc();
    storage_app_start(app);
    storage_posix_init(); // whatever the card's state: opens then fail cleanly
    quon_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    while(true) {
        // Waits without limit for the next request; any queue status other than OK aborts.
        quon_check(quon_message_queue_get(app->message_queue, &message, QuonWaitForever) == QuonStatusOk);
        storage_process_message(app, &message);
        app->requests_served++;
        if(message.command == StorageCommandFileRead) app->read_requests++;
        // Set only after the reply and counters are done, so the waiting caller may then reuse its
        // stack payload.
        quon_event_flag_set(message.lock, STORAGE_MESSAGE_DONE);
    }
    return 0;
}
