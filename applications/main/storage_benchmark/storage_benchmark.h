#pragma once

// StorageBenchmark: measures sequential write and read on "/ext" with a 1 MiB file for each of
// three block sizes (512 B, 4 KiB, 32 KiB), checks that what was read is what was written, and
// shows the figures on both displays. The file is removed afterwards. A short Back ends it
// (between two measurements).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_BENCHMARK_FILE_PATH "/ext/storage_benchmark.tmp"

/// Application entry ("StorageBenchmark"); the context is ignored.
int32_t storage_benchmark(void* context);

#ifdef __cplusplus
}
#endif
