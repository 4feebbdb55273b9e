#pragma once

// The system's common shell commands and the start hook that builds the system command
// registry (record "cli", see <cli/cli_registry.h>).

#include <containers/pipe.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Start hook: creates the registry, registers the commands, creates record "cli" and applies
/// the debug mode.
void cli_on_system_start(void);

/// Rows of the command table.
void cli_command_echo(PipeSide* pipe, QuonString* args, void* context);
void cli_command_uptime(PipeSide* pipe, QuonString* args, void* context);
void cli_command_free(PipeSide* pipe, QuonString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, QuonString* args, void* context);
void cli_command_top(PipeSide* pipe, QuonString* args, void* context);
void cli_command_log(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
