// The "update" shell command. "install" hands a bundle to the boot-time update; "917" and
// "917_ta" install a co-processor image through its boot loader, trying the three fastest line
// speeds in turn; "917_probe" (debug mode only) reads the boot loader's version.

#include "update.h"

#include <cli/cli.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_hal_nvm.h>
#include <quon_hal_power.h>
#include <sl_updater.h>
#include <storage.h>
#include <update_lib/update_config.h>

#include <cstring>

namespace {

void update_cli_usage(void) {
    quon_printf("Usage:\r\n");
    quon_printf("update <917|917_ta%s|install> path\r\n",
                quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug) ? "|917_probe" : "");
}

void update_cli_install(const char* manifest_path) {
    quon_printf("Installing update bundle from: %s\r\n", manifest_path);
    UpdateConfig* config = update_config_alloc();
    const UpdateConfigValidation result = update_config_load(config, manifest_path);
    update_config_free(config);
    if(result != UpdateConfigValidationOK) {
        quon_printf("Failed to load updater configuration: %s\r\n", update_config_validation_get_error_str(result));
        return;
    }
    quon_printf("Updater configuration valid\r\n");

    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    const bool written = update_config_write_pointer_file(storage, manifest_path);
    quon_record_close(RECORD_STORAGE);
    if(!written) {
        quon_printf("Failed to write manifest path to pointer file.\r\n");
        return;
    }
    quon_printf("Manifest path written to %s\r\n", UPDATE_POINTER_FILE_PATH);
    quon_hal_nvm_set_boot_mode(QuonHalNvmBootModeUpdate);
    quon_printf("Boot mode set to Update. Rebooting...\r\n");
    // Let the session carry the last line out before the reset ends everything.
    quon_delay_ms(100);
    quon_hal_power_reset();
}

constexpr int kAttempts = 3;
constexpr uint32_t kAppInstallTimeoutS = 15;
constexpr uint32_t kStackInstallTimeoutS = 30;
// Each run ends with the co-processor restarted normally, and it then asks for a link
// synchronisation. The next attempt waits until that handshake (two windows of 1 s at most) is
// over: a reset into the boot loader in the middle of it would leave it to fail later, when the
// link's error handling is on again and a failed handshake is fatal.
constexpr uint32_t kRetryPauseMs = 2500;

void update_cli_progress(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    (void)context;
    if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING)
        quon_printf("Uploading: %d%%\r", percentage);
    else
        quon_printf("\nUpload complete. Awaiting installation...\r\n");
}

// Attempt n runs at speed row n (921600, 460800, 230400 baud).
void update_cli_917(const char* path, bool is_stack_image) {
    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, update_cli_progress, nullptr);
    const uint32_t timeout = is_stack_image ? kStackInstallTimeoutS : kAppInstallTimeoutS;
    for(int attempt = 1; attempt <= kAttempts; attempt++) {
        quon_printf("Update in progress\r\n");
        if(sl_updater_run(updater, path, is_stack_image, timeout, static_cast<uint8_t>(attempt - 1))) {
            quon_printf("Update succeeded\r\n");
            break;
        }
        if(attempt < kAttempts) {
            quon_printf("Update failed, retrying (%d/%d)\r\n", attempt, kAttempts);
            quon_delay_ms(kRetryPauseMs);
        } else
            quon_printf("Update failed\r\n");
    }
    sl_updater_free(updater);
}

void update_cli_917_probe(void) {
    SlUpdater* updater = sl_updater_alloc();
    QuonString* version = quon_string_alloc();
    for(int attempt = 1; attempt <= kAttempts; attempt++) {
        quon_printf("Probing...\r\n");
        if(sl_update_probe(updater, static_cast<uint8_t>(attempt - 1), version)) {
            quon_printf("Success\r\n%s\r\n", quon_string_get_cstr(version));
            break;
        }
        if(attempt < kAttempts) {
            quon_printf("Probing failed, retrying (%d/%d)\r\n", attempt, kAttempts);
            quon_delay_ms(kRetryPauseMs);
        } else
            quon_printf("Probe failed\r\n");
    }
    quon_string_free(version);
    sl_updater_free(updater);
}

} // namespace

extern "C" void update_cli_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)context;
    QuonString* command = quon_string_alloc();
    QuonString* path = quon_string_alloc();
    if(!args_read_string_and_trim(args, command)) quon_string_reset(command);

    const char* word = quon_string_get_cstr(command);
    const bool has_path = args_read_probably_quoted_string_and_trim(args, path);
    if(std::strcmp(word, "install") == 0 && has_path) {
        update_cli_install(quon_string_get_cstr(path));
    } else if(std::strcmp(word, "917") == 0 && has_path) {
        update_cli_917(quon_string_get_cstr(path), false);
    } else if(std::strcmp(word, "917_ta") == 0 && has_path) {
        update_cli_917(quon_string_get_cstr(path), true);
    } else if(std::strcmp(word, "917_probe") == 0 && quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug)) {
        update_cli_917_probe();
    } else {
        update_cli_usage();
    }
    quon_string_free(path);
    quon_string_free(command);
}
