#pragma once

// System start from the Init thread: version banner, boot mode, services.

#include <stdint.h>

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Prints the version record as one Info line with tag "Korvane".
void korvane_print_version(const char* target, const Version* version);

/// Prints the firmware's version record, logs `boot_mode` (the boot mode the board read from its
/// non-volatile block), starts every service and logs "Startup complete".
void korvane_init(uint32_t boot_mode);

/// Starts the rows of the service table, in table order, without waiting for any of them.
void korvane_init_services(void);

#ifdef __cplusplus
}
#endif
