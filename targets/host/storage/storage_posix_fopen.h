#pragma once

// Standard streams over the storage service's stream-file hooks on the host (glibc's cookie
// streams), for code that reads files with stdio.

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A standard stream over the hooks: mode "r", "r+", "w", "w+", "a", "a+" (a "b" is ignored).
/// Null when the file cannot be opened.
FILE* storage_posix_fopen(const char* path, const char* mode);

#ifdef __cplusplus
}
#endif
