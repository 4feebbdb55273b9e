// Start hook that builds the system command registry and publishes it as record "cli".

#include "cli_commands_common_i.h"

#include <audio.h>
#include <back_display.h>
#include <cli_intercom.h>
#include <core/record.h>
#include <firmware_applications/firmware_applications.h>
#include <light_sensor.h>
#include <status_lights.h>

// Builds a fresh registry on every call and publishes it, so it is meant to run once at start-up;
// the debug commands are settled last, against the published registry.
extern "C" void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();

    // Commands registered one by one come first.
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info, nullptr);
    // Unlike the others, sysctl gets the registry itself as its context, so toggling debug mode
    // can add or remove commands in this same registry.
    cli_registry_add_command(registry, "sysctl", CliCommandFlagParallelSafe, cli_command_sysctl, registry);
    cli_registry_add_command(registry, "display", CliCommandFlagParallelSafe, back_display_cli_command, nullptr);
    cli_registry_add_command(registry, "status_lights", CliCommandFlagParallelSafe, status_lights_cli_command, nullptr);
    cli_registry_add_command(registry, "light_sensor", CliCommandFlagParallelSafe, light_sensor_cli_command, nullptr);
    cli_registry_add_command(registry, "audio", CliCommandFlagParallelSafe, audio_cli_command, nullptr);
    cli_registry_add_command(registry, "sl_cli", CliCommandFlagParallelSafe, cli_command_sl_cli, nullptr);

    // Each row of the application table supplies its own name, flags and stack size; no row gets a
    // context, so these callbacks receive nullptr.
    for(size_t i = 0; i < KORVANE_CLI_COMMANDS_COUNT; i++) {
        const KorvaneInternalCommandApplication* row = &KORVANE_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row->name, row->flags, row->callback, nullptr, row->stack_size);
    }

    quon_record_create(RECORD_CLI, registry);
    // Runs after publishing, so the debug commands land in the registry that record "cli" already
    // hands out.
    cli_commands_apply_debug_mode(registry);
}
