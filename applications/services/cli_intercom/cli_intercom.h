#pragma once

// Command-line bridge: connects a local pipe to the co-processor's own shell over the
// intercom's command-line channel. Record "cli_intercom".

#include <containers/pipe.h>
#include <core/string.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI_INTERCOM "cli_intercom"

typedef struct CliIntercom CliIntercom;

typedef enum {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,
    CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

typedef enum {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
} CliIntercomMessageType;

#define CLI_INTERCOM_PAYLOAD_MAX (63U)

/// Service entry ("CliIntercomSrv"): never returns.
int32_t cli_intercom_srv(void* context);

/// Connects `pipe` (one side of a pipe the caller owns) to the co-processor's shell.
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe);

/// Waits until the connection ends (at once when no pipe is attached).
void cli_intercom_join(CliIntercom* cli_intercom);

/// Shell commands (registered by the command start-up hook).
void cli_command_device_info(PipeSide* pipe, QuonString* args, void* context);
void cli_command_sl_cli(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
