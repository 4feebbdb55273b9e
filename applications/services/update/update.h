#pragma once

// The "update" shell command: installs an update bundle from the card (checks the bundle, writes
// the pointer file, sets the boot mode and restarts into the boot-time update), or a
// co-processor image through the co-processor's boot loader.

#include <containers/pipe.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Row of the shell command table.
void update_cli_command(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
