#pragma once

// Internals of the common commands: the commands the start hook registers itself, the debug
// mode that adds and removes some of them, and the uptime text.

#include "cli_commands_common.h"

#include <cli/cli.h>
#include <cli/cli_registry.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Registers the debug-mode commands when the non-volatile debug flag is set, else removes them.
void cli_commands_apply_debug_mode(CliRegistry* registry);

/// Context: the registry whose debug-mode commands follow the flag.
void cli_command_sysctl(PipeSide* pipe, QuonString* args, void* context);
void cli_command_gpio(PipeSide* pipe, QuonString* args, void* context);
void cli_command_otp(PipeSide* pipe, QuonString* args, void* context);
/// Formats the card's main partition, clears the non-volatile block and reboots, once confirmed.
void cli_command_factory_reset(PipeSide* pipe, QuonString* args, void* context);

/// "Uptime: %02lud %02luh %02lum %02lus" for `seconds` since start.
void cli_commands_format_uptime(QuonString* out, unsigned long seconds);

#ifdef __cplusplus
}
#endif
