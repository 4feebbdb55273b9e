#pragma once

// The manifest "update.json" of an update bundle: format version, hardware target, the stage
// program with its CRC-32, and the paths the stage reads.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/string.h>
#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_MANIFEST_VERSION 1U
/// Longest manifest read, at boot and by the running firmware alike.
#define UPDATE_MANIFEST_MAX_SIZE 2047U

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    QuonString* updater_stage;
    QuonString* updater_resources;
    QuonString* updater_sil_fw;
    QuonString* updater_sil_radio_fw;
    QuonString* updater_dfu;
    QuonString* update_name;
    uint8_t target;
} UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);

/// Parses the JSON text (`size` bytes, no terminator needed). A missing or wrongly typed key
/// reads as 0 or empty; false only when the text is not a JSON object.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* json, size_t size);
/// Reads the open file from its current position to its end (1..UPDATE_MANIFEST_MAX_SIZE bytes)
/// and parses it.
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);
/// Joins `prefix` and every non-empty path.
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_stage_crc(const UpdateManifest* manifest);
const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path);
const char* updater_manifest_get_name(const UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
