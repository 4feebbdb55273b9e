#pragma once

// Host harness for tests, benchmarks and tools: brings up the core runtime in this process and
// runs the real storage service on a card image.

#include <stdint.h>

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Starts the core runtime once per process (threads, log to stderr, records, scheduler tasks,
/// reaper). Later calls do nothing.
void storage_host_runtime_init(void);

/// Installs the image as the card and starts the storage service thread (once per process);
/// returns the opened "storage" record.
Storage* storage_host_start(const char* image_path, uint64_t sectors_if_new);

typedef int32_t (*StorageHostBody)(void* context);
/// Runs `body` in a new runtime thread with application id `appid`; joins it and returns its
/// result. Client calls of the storage API must come from runtime threads.
int32_t storage_host_run(const char* appid, StorageHostBody body, void* context);

#ifdef __cplusplus
}
#endif
