#pragma once

// System start from the Init thread: version banner, boot mode, services.

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Prints the version record as one Info line with tag "Korvane".
void korvane_print_version(const char* target, const Version* version);

/// Prints the version record, logs the boot mode, starts every service, logs "Startup complete".
void korvane_init(void);

/// Starts the rows of the service table, in table order, without waiting for any of them.
void korvane_init_services(void);

#ifdef __cplusplus
}
#endif
