// Fuzz target of the manifest parser.

#include "manifest_fuzz.h"

#include <update_lib/update_manifest.h>

#include <cstring>

bool manifest_fuzz_one(const uint8_t* data, size_t size) {
    UpdateManifest* manifest = updater_manifest_alloc();
    const bool ok = updater_manifest_init_from_memory(manifest, data, size);
    updater_manifest_prefix_paths(manifest, "/ext/update/bundle");
    for(int p = UpdateManifestPathStage; p <= UpdateManifestPathDfu; p++) {
        // Every path reads as a terminated text, prefixed when not empty.
        const char* path = updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(p));
        if(path[0] && std::strncmp(path, "/ext/update/bundle", 18) != 0) __builtin_trap();
    }
    updater_manifest_free(manifest);
    return ok;
}

#ifdef KIVO_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    manifest_fuzz_one(data, size);
    return 0;
}
#endif
