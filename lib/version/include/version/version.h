#pragma once

// The build's version record: one constant instance filled by the build (the version number
// from the file VERSION at the top of the tree, commit, branch, date, dirty flag, target),
// printed at boot and reported by the shell, the HTTP API and device info.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Version Version;

/// The firmware's own version record.
const Version* version_get(void);

/// Accessors; with a null record each returns the build's own constant (dirty flag: false).
const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
const char* version_get_gitbranchnum(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);

#ifdef __cplusplus
}
#endif
