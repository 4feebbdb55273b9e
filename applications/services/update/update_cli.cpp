// The "update" shell command. "install" hands a bundle to the boot-time update; the co-processor
// sub-commands need the co-processor updater, which this build does not have yet, so until then
// they print the usage like any unknown word.

#include "update.h"

#include <cli/cli.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_hal_nvm.h>
#include <quon_hal_power.h>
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

} // namespace

extern "C" void update_cli_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)context;
    QuonString* command = quon_string_alloc();
    QuonString* path = quon_string_alloc();
    if(!args_read_string_and_trim(args, command)) quon_string_reset(command);

    if(std::strcmp(quon_string_get_cstr(command), "install") == 0 &&
       args_read_probably_quoted_string_and_trim(args, path)) {
        update_cli_install(quon_string_get_cstr(path));
    } else {
        update_cli_usage();
    }
    quon_string_free(path);
    quon_string_free(command);
}
