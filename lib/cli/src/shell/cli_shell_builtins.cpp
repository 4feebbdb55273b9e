// The shell's own commands: "help", "?" and "exit". They run in the shell thread.

#include "cli_shell_i.h"

#include <core/check.h>

#include <atomic>

namespace {

// Atomic because cli_shell_set_docs_address may run in any thread while help reads it; only the
// pointer is stored.
std::atomic<const char*> g_docs_address{CLI_SHELL_DOCS_ADDRESS};

struct HelpListing {
    size_t printed;
};

// Pads each name to 30 characters and ends the row after every CLI_SHELL_COMPLETION_COLUMNS names;
// the count runs across both registries, so one grid continues.
bool print_name(const char* name, const CliRegistryCommand*, void* context) {
    auto* listing = static_cast<HelpListing*>(context);
    quon_printf("%-30s", name);
    listing->printed++;
    if(listing->printed % CLI_SHELL_COMPLETION_COLUMNS == 0) quon_printf("\r\n");
    return true;
}

void cli_shell_help(PipeSide*, QuonString*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    quon_printf("Available commands:\r\n\033[32m");
    HelpListing listing{0};
    // Both entries are set while a session runs; each registry is locked only for its own walk,
    // the caller's first.
    for(CliRegistry* registry : shell->registries) {
        cli_registry_lock(registry);
        cli_registry_get_commands(registry, print_name, &listing);
        cli_registry_unlock(registry);
    }
    if(shell->ext_config) {
        quon_printf("\033[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    }
    quon_printf("\033[0m\r\nFind out more: %s", g_docs_address.load());
}

// Marks the line component as exiting and stops the loop, which then returns to cli_shell_thread
// for teardown.
void cli_shell_exit(PipeSide*, QuonString*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    static_cast<CliShellLine*>(shell->components[1])->about_to_exit = true;
    quon_event_loop_stop(shell->event_loop);
}

} // namespace

void cli_shell_set_docs_address(const char* address) {
    quon_check(address);
    g_docs_address = address;
}

CliRegistry* cli_shell_builtins_alloc(CliShell* shell) {
    CliRegistry* registry = cli_registry_alloc();
    // UseShellThread is needed because exit stops this shell's event loop and help reads this
    // shell's registries.
    const CliCommandFlag flags = static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(registry, "help", flags, cli_shell_help, shell);
    cli_registry_add_command(registry, "?", flags, cli_shell_help, shell);
    cli_registry_add_command(registry, "exit", flags, cli_shell_exit, shell);
    return registry;
}
