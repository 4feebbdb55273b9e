#pragma once

// The system's common shell commands and the start hook that builds the system command
// registry (record "cli").

#include <cli/cli.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Start hook: creates the registry, registers the commands, creates record "cli" and applies
/// the debug mode.
void cli_on_system_start(void);

/// Registers the debug-mode commands when the non-volatile debug flag is set, else removes them.
void cli_commands_apply_debug_mode(CliRegistry* registry);

void cli_command_echo(PipeSide* pipe, QuonString* args, void* context);
void cli_command_uptime(PipeSide* pipe, QuonString* args, void* context);
void cli_command_free(PipeSide* pipe, QuonString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, QuonString* args, void* context);
void cli_command_top(PipeSide* pipe, QuonString* args, void* context);
void cli_command_log(PipeSide* pipe, QuonString* args, void* context);
/// Context: the registry whose debug-mode commands follow the flag.
void cli_command_sysctl(PipeSide* pipe, QuonString* args, void* context);
void cli_command_gpio(PipeSide* pipe, QuonString* args, void* context);
void cli_command_otp(PipeSide* pipe, QuonString* args, void* context);

/// "Uptime: %02lud %02luh %02lum %02lus" for `seconds` since start.
void cli_commands_format_uptime(QuonString* out, unsigned long seconds);

#ifdef __cplusplus
}
#endif
