// Bundle checks in the running firmware, the pointer file, and the start of an update.

#include <update_lib/update_config.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <quon_hal_nvm.h>
#include <quon_hal_power.h>
#include <quon_hal_version.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/path.h>

#include <cstdlib>
#include <cstring>

#define TAG "Updater"

// Holds the storage record, one file handle reused for the manifest and the stage, and the
// manifest that each load fills. All three are created in update_config_alloc and released in
// update_config_free.
struct UpdateConfig {
    Storage* storage;
    File* file;
    UpdateManifest* manifest;
};

namespace {

// Checks run in a fixed order, and the first failure is returned: open and parse the manifest,
// prefix its paths with the manifest's folder, then check version, target, a non-empty stage path,
// that the stage opens, and the stage CRC-32. After a successful parse, the manifest stays in
// config with its prefixed paths even when a later check fails.
UpdateConfigValidation check_manifest(UpdateConfig* config, const char* manifest_path) {
    UpdateManifest* manifest = config->manifest;
    File* file = config->file;
    if(!storage_file_open(file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // The handle is closed on the failure path too, before it is reused.
        storage_file_close(file);
        QUON_LOG_E(TAG, "Failed to open manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestPathInvalid;
    }
    // The file was just opened, so this reads from the start; files outside
    // 1..UPDATE_MANIFEST_MAX_SIZE bytes are rejected.
    const bool read = updater_manifest_init_from_file(manifest, file);
    storage_file_close(file);
    if(!read) {
        QUON_LOG_E(TAG, "Failed to read manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestInvalid;
    }

    // Paths are relative to the manifest's own folder. For example, "/ext/update/x/update.json"
    // gives "/ext/update/x", so a stage of "stage.bin" becomes "/ext/update/x/stage.bin".
    QuonString* folder = quon_string_alloc();
    path_extract_dirname(manifest_path, folder);
    updater_manifest_prefix_paths(manifest, quon_string_get_cstr(folder));
    quon_string_free(folder);
    const char* stage = updater_manifest_get_path(manifest, UpdateManifestPathStage);
    QUON_LOG_I(TAG, "Updater stage from manifest: %s", stage);

    if(manifest->version != UPDATE_MANIFEST_VERSION) {
        QUON_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu", int(UPDATE_MANIFEST_VERSION),
                   static_cast<unsigned long>(manifest->version));
        return UpdateConfigValidationOutdatedManifestVersion;
    }
    // Only the low byte of the manifest's target was kept when parsing, and that byte is compared
    // with the device's hardware target.
    const uint8_t device_target = quon_hal_version_get_hw_target();
    if(manifest->target != device_target) {
        QUON_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'", unsigned(manifest->target),
                   unsigned(device_target));
        return UpdateConfigValidationTargetMismatch;
    }
    // Prefixing skips empty paths, so a missing stage key is still empty here.
    if(stage[0] == '\0') {
        QUON_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if(!storage_file_open(file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(file);
        QUON_LOG_E(TAG, "Failed to open stage file %s", stage);
        return UpdateConfigValidationStageMissing;
    }
    // The CRC-32 covers the stage file's contents and must equal the value stated in the manifest.
    const uint32_t crc = crc32_calc_file(file, nullptr, nullptr);
    storage_file_close(file);
    if(crc != manifest->updater_stage_crc32) {
        QUON_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
                   static_cast<unsigned long>(manifest->updater_stage_crc32), static_cast<unsigned long>(crc));
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

} // namespace

extern "C" {

// calloc zeroes the fields and quon_check stops on allocation failure. The storage record stays
// open until update_config_free.
UpdateConfig* update_config_alloc(void) {
    auto* config = static_cast<UpdateConfig*>(std::calloc(1, sizeof(UpdateConfig)));
    quon_check(config);
    config->storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    config->file = storage_file_alloc(config->storage);
    config->manifest = updater_manifest_alloc();
    return config;
}

// Releases the parts in reverse order of creation, closing the storage record last.
void update_config_free(UpdateConfig* config) {
    quon_check(config);
    updater_manifest_free(config->manifest);
    storage_file_free(config->file);
    quon_record_close(RECORD_STORAGE);
    std::free(config);
}

// If the manifest fails to open, or its size is out of range, the manifest is not parsed, and
// update_config_get_manifest still returns what an earlier load left.
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path) {
    quon_check(config && manifest_path);
    return check_manifest(config, manifest_path);
}

const UpdateManifest* update_config_get_manifest(const UpdateConfig* config) {
    quon_check(config);
    return config->manifest;
}

// There is no default case, so a value outside the enum falls through to the final return.
const char* update_config_validation_get_error_str(UpdateConfigValidation code) {
    switch(code) {
    case UpdateConfigValidationOK: return "OK";
    case UpdateConfigValidationManifestPathInvalid: return "Manifest path invalid";
    case UpdateConfigValidationManifestFolderNotFound: return "Manifest folder not found";
    case UpdateConfigValidationManifestInvalid: return "Manifest invalid";
    case UpdateConfigValidationStageMissing: return "Stage missing";
    case UpdateConfigValidationStageIntegrityError: return "Stage integrity error";
    case UpdateConfigValidationManifestPointerCreateError: return "Manifest pointer create error";
    case UpdateConfigValidationManifestPointerCheckError: return "Manifest pointer check error";
    case UpdateConfigValidationTargetMismatch: return "Target mismatch";
    case UpdateConfigValidationOutdatedManifestVersion: return "Outdated manifest version";
    case UpdateConfigValidationUnspecifiedError: return "Unspecified error";
    }
    return "Unknown error code";
}

bool update_config_write_pointer_file(Storage* storage, const char* manifest_path) {
    quon_check(storage && manifest_path);
    QUON_LOG_D(TAG, "Saving '%s' to pointer file", manifest_path);
    // The target is checked first, so the pointer never names a missing manifest.
    if(!storage_file_exists(storage, manifest_path)) {
        QUON_LOG_E(TAG, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }
    const size_t length = std::strlen(manifest_path);
    // The boot code ignores a longer pointer: the update would silently not happen.
    if(length > UPDATE_POINTER_MAX_SIZE) {
        QUON_LOG_E(TAG, "Manifest path '%s' is longer than %u bytes", manifest_path, UPDATE_POINTER_MAX_SIZE);
        return false;
    }
    File* file = storage_file_alloc(storage);
    // FSOM_CREATE_ALWAYS replaces any earlier pointer rather than appending to it.
    bool ok = storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if(!ok) {
        QUON_LOG_E(TAG, "Failed to open pointer file %s for writing: %s", UPDATE_POINTER_FILE_PATH,
                   storage_file_get_error_desc(file));
    } else if(storage_file_write(file, manifest_path, length) != length) {
        QUON_LOG_E(TAG, "Failed to write to pointer file %s: %s", UPDATE_POINTER_FILE_PATH,
                   storage_file_get_error_desc(file));
        ok = false;
    }
    storage_file_free(file);
    return ok;
}

// A temporary config does the checks and is freed before the pointer is written, so a bundle that
// fails any check never gets a pointer file. The checks use the config's own storage record; the
// pointer write uses the caller's storage.
UpdateConfigValidation update_operation_prepare(Storage* storage, const char* manifest_path) {
    quon_check(storage && manifest_path);
    UpdateConfig* config = update_config_alloc();
    UpdateConfigValidation result = update_config_load(config, manifest_path);
    update_config_free(config);
    if(result == UpdateConfigValidationOK && !update_config_write_pointer_file(storage, manifest_path)) {
        result = UpdateConfigValidationManifestPointerCreateError;
    }
    return result;
}

// The boot mode must be stored before the reset so that the next boot enters the update; on any
// failure neither step runs.
UpdateConfigValidation update_operation_start(Storage* storage, const char* manifest_path) {
    const UpdateConfigValidation result = update_operation_prepare(storage, manifest_path);
    if(result == UpdateConfigValidationOK) {
        quon_hal_nvm_set_boot_mode(QuonHalNvmBootModeUpdate);
        quon_hal_power_reset();
    }
    return result;
}

} // extern "C"
