#pragma once

// Command-line bridge: connects a local pipe to the co-processor's own shell over the
// intercom's command-line channel. Record "cli_intercom".

#include <containers/pipe.h>
#include <core/event_flag.h>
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
    /// The link to the co-processor has failed for good (its fault has been reported).
    CliIntercomSpawnStatusLinkFailed = 3,
} CliIntercomSpawnStatus;

/// Bits set on a watcher's flag when a connection ends.
#define CLI_INTERCOM_ENDED (1U << 0)
/// With CLI_INTERCOM_ENDED: the bridge ended it because the link failed or stopped carrying.
#define CLI_INTERCOM_LINK_FAILED (1U << 1)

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

/// Sets CLI_INTERCOM_ENDED (and CLI_INTERCOM_LINK_FAILED when the link failed under it) on
/// `flag` when the connection of `pipe` ends, at once when `pipe` is not the one attached.
/// Returns without waiting; `flag` must stay allocated until the bits are set. Ending the
/// connection from this side (freeing the other side of `pipe`) sets them soon.
void cli_intercom_watch(CliIntercom* cli_intercom, PipeSide* pipe, QuonEventFlag* flag);

/// Waits until the connection of `pipe` ends (at once when `pipe` is not attached). False when
/// the bridge ended it because the link failed or stopped carrying.
bool cli_intercom_join(CliIntercom* cli_intercom, PipeSide* pipe);

/// Shell commands (registered by the command start-up hook).
void cli_command_device_info(PipeSide* pipe, QuonString* args, void* context);
void cli_command_sl_cli(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
