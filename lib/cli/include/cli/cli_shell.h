#pragma once

// Interactive shell over a pipe: banner, line editing with history and completion, and command
// execution from a registry (each command in its own thread unless it asks for the shell's).

#include <cli/cli_registry.h>
#include <containers/pipe.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShell CliShell;

/// Longest command line a session edits, in characters. Further characters (typed, pasted or
/// completed) are refused with the bell, and nothing is allocated for them.
#define CLI_SHELL_LINE_MAX 1024

/// Prints the banner at session start (through the shell thread's standard output).
typedef void (*CliShellMotd)(void* context);

/// Where external commands would come from; this system has none and passes null.
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

/// Creates (does not start) the shell thread "CliShell" with a 4096-byte stack.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
void cli_shell_free(CliShell* shell);
void cli_shell_start(CliShell* shell);
void cli_shell_join(CliShell* shell);
/// Only before start: the shell frees its pipe side when it ends.
void cli_shell_free_pipe_on_exit(CliShell* shell);
/// Runs one command line (name, blank, arguments). Called in the shell thread.
void cli_shell_execute_command(CliShell* shell, const char* command_line);

/// Address printed by `help` after "Find out more: " in every session (by default the device's
/// own page under its default host name, "http://kivobar.local/"). The text is not copied: it
/// must stay valid for as long as shells run.
void cli_shell_set_docs_address(const char* address);

#ifdef __cplusplus
}
#endif
