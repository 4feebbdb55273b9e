#pragma once

// The focus timer application ("kivo", "Kivo"): the first entry of the application table.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Entry point (the argument is ignored): runs until Back leaves the last scene or the loader
/// asks it to stop; frees everything and returns 0.
int32_t kivo_app(void* arg);

#ifdef __cplusplus
}
#endif
