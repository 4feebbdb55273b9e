// "factory_reset" (debug mode): after a y/n confirmation, formats the card's main partition,
// clears the non-volatile block and reboots.

#include "cli_commands_common_i.h"

#include <power.h>
#include <storage.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_hal_nvm.h>

namespace {

/// Reads characters until y/Y (true) or n/N (false, after saying so); other characters are
/// ignored. A broken pipe ends the wait with false.
bool factory_reset_confirmed(PipeSide* pipe) {
    quon_thread_stdout_flush();
    for(;;) {
        char c;
        if(pipe_receive(pipe, &c, 1) != 1) return false;
        if(c == 'y' || c == 'Y') return true;
        if(c == 'n' || c == 'N') {
            quon_printf("\r\nCancelled.");
            return false;
        }
    }
}

} // namespace

extern "C" void cli_command_factory_reset(PipeSide* pipe, QuonString* args, void* context) {
    (void)args;
    (void)context;
    quon_printf("Warning! This will wipe all the data from the device! Are you sure? y/n\r\n");
    if(!factory_reset_confirmed(pipe)) return;

    quon_printf("Performing factory reset...\r\n");
    quon_printf("Format EMMC...\r\n");
    quon_thread_stdout_flush();
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    const FS_Error error = storage_sd_format(storage, "/ext");
    quon_record_close(RECORD_STORAGE);
    if(error == FSE_OK) {
        quon_printf("EMMC was successfully formatted.\r\n");
    } else {
        quon_printf("Error: %s", storage_error_get_desc(error));
    }

    quon_hal_nvm_reset();
    quon_printf("Done\r\nRebooting...\r\n");
    quon_thread_stdout_flush();
    quon_delay_ms(100);
    Power* power = static_cast<Power*>(quon_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    quon_record_close(RECORD_POWER);
}
