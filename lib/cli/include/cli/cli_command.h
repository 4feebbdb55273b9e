#pragma once

// What a shell command is to the CLI: the callback it runs and the flags it is registered with.
// The command tables of the firmware and every registry use these types.

#include <containers/pipe.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1,
    CliCommandFlagInsomniaSafe = 2,
    CliCommandFlagDontAttachStdio = 4,
    CliCommandFlagUseShellThread = 8,
    CliCommandFlagExternal = 16,
} CliCommandFlag;

/// Runs a command: `args` is the text after the command name; standard output and input go
/// through `pipe` unless the command was registered with CliCommandFlagDontAttachStdio.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
