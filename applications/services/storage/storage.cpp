// The storage service: start-up checks of the card, then one request at a time for ever.

#include "storage_message.h"
#include "storage_posix.h"
#include "storages/storage_ext.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <quon_hal_rtc.h>

#define TAG "Storage"

namespace {

constexpr uint32_t kQueueDepth = 8;
constexpr size_t kScratchReserve = 256;
// A backup partition this large comes from an old partition table; it is not used.
constexpr uint64_t kBackupTooBig = 537919488ULL; // 513 MiB

// Builds the queue, the pubsub and the two path scratch strings, and stamps each StorageData with
// the current RTC time. It binds the partitions to drive numbers but mounts nothing.
Storage* storage_app_alloc() {
    auto* app = new Storage{};
    app->message_queue = quon_message_queue_alloc(kQueueDepth, sizeof(StorageMessage));
    app->pubsub = quon_pubsub_alloc();
    app->path_aliased = quon_string_alloc();
    app->path_storage = quon_string_alloc();
    // Both scratch strings get 256 bytes of capacity up front.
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

// Board init, backup mount, backup checks, then external mount, in that order. Each step up to the
// backup checks logs and returns on failure, so a failed backup leaves the external partition
// unmounted too.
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
    const FS_Error check = bkp->fs_api->common.fs_info(bkp, bkp->fs_api->storage.prefix(bkp), &total, nullptr);
    if(check != FSE_OK) {
        QUON_LOG_E(TAG, "Backup check failed: %s", storage_error_get_desc(check));
        // The backup is unmounted on either check failure, so it is never left mounted unverified.
        bkp->fs_api->storage.unmount(bkp);
        return;
    }
    // A backup of exactly 513 MiB (537919488 bytes) is rejected, while 512 MiB passes; the log
    // reports whole MiB.
    if(total >= kBackupTooBig) {
        QUON_LOG_E(
            TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
            (unsigned long long)(total / (1024 * 1024)));
        bkp->fs_api->storage.unmount(bkp);
        return;
    }
    // The backup is marked read-only only after it passes both checks, and before the external
    // partition is tried.
    bkp->read_only = true;
    if(ext->fs_api->storage.mount(ext) != FSE_OK) {
        QUON_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(ext->status));
    }
}

} // namespace

// A failed start does not stop the service. The record is still created, and requests are served
// against whatever state the partitions reached.
extern "C" int32_t storage_srv(void* context) {
    (void)context;
    Storage* app = storage_app_alloc();
    storage_app_start(app);
    storage_posix_init(); // whatever the card's state: opens then fail cleanly
    quon_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    while(true) {
        // Requests are handled one at a time, each fully, before the next is taken from the queue.
        quon_check(quon_message_queue_get(app->message_queue, &message, QuonWaitForever) == QuonStatusOk);
        storage_process_message(app, &message);
        app->requests_served++;
        // read_requests counts only StorageCommandFileRead messages, while requests_served counts
        // every message.
        if(message.command == StorageCommandFileRead) app->read_requests++;
        // The DONE flag is set last, after processing and the counters, so the waiting caller
        // resumes only once its request has been handled.
        quon_event_flag_set(message.lock, STORAGE_MESSAGE_DONE);
    }
    return 0;
}
