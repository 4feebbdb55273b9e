// The OK actions of the storage warnings: each says on both displays what it does, reformats,
// logs the outcome and reboots the board, whether the formatting worked or not.

#include "supervisor_i.h"

#include <core/kernel.h>
#include <core/log.h>
#include <quon_hal_nvm.h>

#define TAG "Supervisor"

namespace {

// Shared tail of the three OK actions below, reached on both the success and the failure path, so
// the board is asked to reboot whatever the format call returned.
void reboot(Supervisor* supervisor) {
    quon_hal_nvm_reset();
    QUON_LOG_I(TAG, "Rebooting...");
    // The SUPERVISOR_REBOOT_DELAY_MS pause (100 ms) sits between the log line and the reboot
    // request.
    quon_delay_ms(SUPERVISOR_REBOOT_DELAY_MS);
    power_reboot(supervisor->power, PowerRebootNormal);
}

} // namespace

void supervisor_make_filesystem(Supervisor* supervisor) {
    // The panel exists here because an OK action only runs for the warning that is shown. The
    // action runs on the supervisor thread, so no other supervisor event is handled until it
    // returns.
    supervisor_gui_set_text(&supervisor->gui, "Creating filesystem...\nPlease wait",
                            "Creating filesystem...\nPlease wait");
    QUON_LOG_I(TAG, "Creating filesystem...");
    // Chosen when neither /bkp nor /ext reports FSE_OK. The root path is given rather than one
    // partition.
    const FS_Error error = storage_sd_make_filesystem(supervisor->storage, "/");
    if(error != FSE_OK) {
        QUON_LOG_E(TAG, "Failed to make filesystem: %s", storage_error_get_desc(error));
    } else {
        QUON_LOG_I(TAG, "Filesystem was successfully created");
    }
    reboot(supervisor);
}

void supervisor_format_backup(Supervisor* supervisor) {
    supervisor_gui_set_text(&supervisor->gui, "Formatting backup...\nPlease wait",
                            "Formatting backup partition...\nPlease wait");
    QUON_LOG_I(TAG, "Formatting backup partition...");
    // Only /bkp is touched, matching the StorageNoBackup warning.
    const FS_Error error = storage_sd_format(supervisor->storage, "/bkp");
    if(error != FSE_OK) {
        QUON_LOG_E(TAG, "Failed to format backup partition: %s", storage_error_get_desc(error));
    } else {
        QUON_LOG_I(TAG, "Backup partition formatted successfully");
    }
    reboot(supervisor);
}

void supervisor_format_external(Supervisor* supervisor) {
    supervisor_gui_set_text(&supervisor->gui, "Formatting external...\nPlease wait",
                            "Formatting external partition...\nPlease wait");
    QUON_LOG_I(TAG, "Formatting external partition...");
    // Only /ext is touched; this is the partition the back panel calls the main partition.
    const FS_Error error = storage_sd_format(supervisor->storage, "/ext");
    if(error != FSE_OK) {
        QUON_LOG_E(TAG, "Failed to format external partition: %s", storage_error_get_desc(error));
    } else {
        QUON_LOG_I(TAG, "External partition formatted successfully");
    }
    reboot(supervisor);
}
