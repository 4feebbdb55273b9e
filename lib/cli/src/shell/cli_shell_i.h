#pragma once

// Internals shared by the shell's parts: the shell object, the line editor and the completions.

#include "cli_ansi.h"
#include <cli/cli_shell.h>

#include <core/event_loop.h>
#include <core/thread.h>

#include <string>
#include <vector>

#define CLI_SHELL_HISTORY_SIZE 10
#define CLI_SHELL_STACK_SIZE 4096
#define CLI_SHELL_ANSI_TIMEOUT_MS 10
#define CLI_SHELL_COMPLETION_COLUMNS 3
#define CLI_SHELL_COMPLETION_COLUMN_WIDTH 30

/// Printed after "Find out more: " until cli_shell_set_docs_address names another address.
#define CLI_SHELL_DOCS_ADDRESS "http://kivobar.local/"

struct CliShellLine;
struct CliShellCompletions;

/// An action returns true when it handled the key.
typedef bool (*CliShellKeyAction)(CliKeyCombo combo, void* component);

struct CliShellKeyComboRecord {
    CliKeyCombo combo;
    CliShellKeyAction action;
};

struct CliShellKeyComboSet {
    CliShellKeyAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
};

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[2];
    const CliCommandExternalConfig* ext_config;
    QuonThread* thread;
    const char* prompt;
    QuonEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    QuonEventLoopTimer* ansi_parsing_timer;
    void* components[2];
    PipeSide* pipe;
};

struct CliShellLine {
    size_t history_position;
    size_t line_position;
    std::string history[CLI_SHELL_HISTORY_SIZE];
    size_t history_entries;
    CliShell* shell;
    bool about_to_exit;
};

enum CliShellCompletionSegmentType {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
};

struct CliShellCompletionSegment {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
};

struct CliShellCompletions {
    CliRegistry* registries[2];
    CliShell* shell;
    CliShellLine* line;
    std::vector<std::string> variants;
    size_t selected;
    bool is_displaying;
};

extern const CliShellKeyComboSet cli_shell_line_key_set;
extern const CliShellKeyComboSet cli_shell_completions_key_set;

/* prompt and line helpers (cli_shell_line.cpp) */
size_t cli_shell_prompt_length(CliShell* shell);
/// "\r\n" and the prompt.
void cli_shell_print_prompt(CliShell* shell);
/// The entry currently shown (entry 0 or an earlier command).
std::string& cli_shell_line_shown(CliShellLine* line);
/// Before an edit: copies a shown earlier entry into entry 0 so history is never edited in place.
void cli_shell_line_prepare_edit(CliShellLine* line);

/* built-in commands (cli_shell_builtins.cpp) */
CliRegistry* cli_shell_builtins_alloc(CliShell* shell);
