// "sysctl": system switches: the debug mode kept in the non-volatile block, and (in debug
// mode) whether the backup partition may be written.

#include "cli_commands_common_i.h"

#include <core/record.h>
#include <core/thread.h>
#include <quon_hal_nvm.h>
#include <storage.h>

namespace {

void print_usage() {
    quon_printf("Usage:\r\n");
    quon_printf("sysctl <cmd>\r\n");
    quon_printf("Cmd list:\r\n");
    quon_printf("\tdebug - enables or disables debug mode\r\n");
    // The backup command is listed only in debug mode, the same condition cli_command_sysctl uses
    // to accept it.
    if(quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug)) {
        quon_printf("\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
    }
}

void sysctl_storage_bkp_unlock(QuonString* args) {
    // "0" makes the backup read-only (locked) and "1" makes it writable; any other argument prints
    // usage and leaves the storage unchanged.
    const bool lock = quon_string_equal_str(args, "0");
    if(!lock && !quon_string_equal_str(args, "1")) {
        cli_print_usage("sysctl storage_bkp_unlock", "<1|0>", quon_string_get_cstr(args));
        return;
    }
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    storage_backup_set_readonly(storage, lock);
    quon_record_close(RECORD_STORAGE);
    quon_printf(lock ? "Backup storage locked." : "Backup storage unlocked.");
}

// The flag is kept in the non-volatile block, so the choice lasts across reboots.
void sysctl_debug(QuonString* args, CliRegistry* registry) {
    if(quon_string_equal_str(args, "1")) {
        quon_hal_nvm_set_flag(QuonHalNvmFlagDebug);
        quon_printf("Debug enabled.");
    } else if(quon_string_equal_str(args, "0")) {
        quon_hal_nvm_reset_flag(QuonHalNvmFlagDebug);
        quon_printf("Debug disabled.");
    } else {
        cli_print_usage("sysctl debug", "<1|0>", quon_string_get_cstr(args));
    }
    // This runs even after a bad argument, so the registry's debug-mode commands always match the
    // flag as it stands now.
    cli_commands_apply_debug_mode(registry);
}

} // namespace

extern "C" void cli_command_sysctl(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    CliRegistry* registry = static_cast<CliRegistry*>(context);
    QuonString* command = quon_string_alloc();
    // The first word goes into command, and what is left of args is the value the subcommands
    // read, as in "debug 1".
    const bool has_command = args_read_string_and_trim(args, command);
    // "debug" needs a registry in the context; without one, the usage is printed instead.
    if(has_command && quon_string_equal_str(command, "debug") && registry) {
        sysctl_debug(args, registry);
    } else if(has_command && quon_string_equal_str(command, "storage_bkp_unlock") &&
              quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug)) {
        sysctl_storage_bkp_unlock(args);
    } else {
        print_usage();
    }
    quon_string_free(command);
}
