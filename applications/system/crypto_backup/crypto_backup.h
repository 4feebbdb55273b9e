#pragma once

// The "crypto_backup" shell command: copies the wireless co-processor's 20480 bytes of user data
// into "/bkp/crypto_backup.bin" on the card's backup partition, compares the two, writes the
// file back into the co-processor, or deletes the file.

#include <containers/pipe.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Row of the shell command table.
void crypto_backup_client_command(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
