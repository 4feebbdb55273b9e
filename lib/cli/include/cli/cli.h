#pragma once

// Shared helpers of shell commands: argument parsing and the commands' common checks.

#include <stdbool.h>

#include <cli/cli_registry.h>
#include <containers/pipe.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_ASCII_ETX 0x03

/// Position of the first blank, or the whole length.
size_t args_get_first_word_length(QuonString* args);
/// False for an empty first word; else moves the first word into `word` and trims the rest.
bool args_read_string_and_trim(QuonString* args, QuonString* word);
/// The first word must start with a base-10 integer; it is removed and the rest trimmed.
bool args_read_int_and_trim(QuonString* args, int* value);
/// A word in double quotes (quotes removed; fails without the closing quote) or a plain word.
bool args_read_probably_quoted_string_and_trim(QuonString* args, QuonString* word);

/// True when the pipe is broken, or when input is waiting and the next character (consumed)
/// is ETX (Ctrl+C). Long-running commands poll it.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

/// Prints "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>".
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

#ifdef __cplusplus
}
#endif
