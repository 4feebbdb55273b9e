// Start hook that builds the system command registry and publishes it as record "cli".

#include "cli_commands_common_i.h"

#include <cli_intercom.h>
#include <core/record.h>
#include <firmware_applications/firmware_applications.h>

extern "C" void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();

    // Commands registered one by one come first; the ones that belong to services not in this
    // build yet (display, status_lights, light_sensor, audio) join as those services land, in
    // that order between sysctl and sl_cli.
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info, nullptr);
    cli_registry_add_command(registry, "sysctl", CliCommandFlagParallelSafe, cli_command_sysctl, registry);
    cli_registry_add_command(registry, "sl_cli", CliCommandFlagParallelSafe, cli_command_sl_cli, nullptr);

    for(size_t i = 0; i < KORVANE_CLI_COMMANDS_COUNT; i++) {
        const KorvaneInternalCommandApplication* row = &KORVANE_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row->name, row->flags, row->callback, nullptr, row->stack_size);
    }

    quon_record_create(RECORD_CLI, registry);
    cli_commands_apply_debug_mode(registry);
}
