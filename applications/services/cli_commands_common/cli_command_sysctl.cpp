// "sysctl": system switches kept in the non-volatile block (the debug mode).

#include "cli_commands.h"

#include <core/thread.h>
#include <quon_hal_nvm.h>

namespace {

void print_usage() {
    quon_printf("Usage:\r\n");
    quon_printf("sysctl <cmd>\r\n");
    quon_printf("Cmd list:\r\n");
    quon_printf("\tdebug - enables or disables debug mode\r\n");
}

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
    cli_commands_apply_debug_mode(registry);
}

} // namespace

extern "C" void cli_command_sysctl(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    CliRegistry* registry = static_cast<CliRegistry*>(context);
    QuonString* command = quon_string_alloc();
    if(args_read_string_and_trim(args, command) && quon_string_equal_str(command, "debug") && registry) {
        sysctl_debug(args, registry);
    } else {
        print_usage();
    }
    quon_string_free(command);
}
