#pragma once

// Checking an update bundle before the device restarts into it, the pointer file that tells the
// boot code where the bundle's manifest is, and starting the update.

#include <stdbool.h>

#include <storage.h>
#include <update_lib/update_manifest.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_POINTER_FILE_PATH "/ext/.sys_update.txt"
/// Longest manifest path the boot code accepts in the pointer file.
#define UPDATE_POINTER_MAX_SIZE 255U

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

typedef struct UpdateConfig UpdateConfig;

/// Opens the "storage" record for its lifetime.
UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);

/// Loads the manifest, prefixes its paths with the manifest's folder and checks version, target,
/// stage presence and stage CRC-32. Each failure is logged.
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path);
/// The manifest of the last load (its paths prefixed).
const UpdateManifest* update_config_get_manifest(const UpdateConfig* config);
/// Text of a result; "Unknown error code" for values outside the table.
const char* update_config_validation_get_error_str(UpdateConfigValidation code);

/// Writes the manifest's path (no terminator or newline) to the pointer file. False when the
/// manifest does not exist, the path is longer than the boot code reads, or the write fails.
bool update_config_write_pointer_file(Storage* storage, const char* manifest_path);

/// Checks the bundle and writes the pointer file: OK, the validation's failure, or
/// ManifestPointerCreateError.
UpdateConfigValidation update_operation_prepare(Storage* storage, const char* manifest_path);
/// update_operation_prepare, then on OK sets the boot mode to update and resets the system (does
/// not return). Returns the failure otherwise, with the boot mode untouched.
UpdateConfigValidation update_operation_start(Storage* storage, const char* manifest_path);

#ifdef __cplusplus
}
#endif
