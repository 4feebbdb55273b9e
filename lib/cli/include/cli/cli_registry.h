#pragma once

// Command registry: command names mapped to their callbacks, flags and stack sizes. Guarded by a
// recursive mutex so commands can be added and removed from any thread while shells use it.

#include <stdbool.h>
#include <stddef.h>

#include <cli/cli_command.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Record of the system's command registry (a CliRegistry), which every shell session uses.
#define RECORD_CLI "cli"

#define CLI_COMMAND_DEFAULT_STACK_SIZE 4096U

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

/// The name must not contain a blank; UseShellThread and DontAttachStdio exclude each other.
/// An existing name is replaced.
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size);
/// Same with a 4096-byte stack.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
/// Trims the name and turns blanks into "_" before removing it.
void cli_registry_delete_command(CliRegistry* registry, const char* name);
bool cli_registry_get_command(CliRegistry* registry, const QuonString* name, CliRegistryCommand* out);

void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);

/// Called once per command; returning false ends the walk.
typedef bool (*CliRegistryCommandVisitor)(const char* name, const CliRegistryCommand* command, void* context);
/// Walks the commands in the registry's order; call between lock and unlock.
void cli_registry_get_commands(CliRegistry* registry, CliRegistryCommandVisitor visitor, void* context);

#ifdef __cplusplus
}
#endif
