// Manifest parsing with cJSON: every key optional, numbers converted without overflow.

#include <update_lib/update_manifest.h>

#include <core/check.h>
#include <toolbox/path.h>

#include <cJSON.h>

#include <cmath>
#include <cstdlib>

namespace {

// Pointers to the five path members, in the order of the UpdateManifestPath values 0 to 4.
// updater_manifest_get_path indexes this array by that enum. Alloc, free, clear and prefixing loop
// over it, and update_name is left out so it is never prefixed.
QuonString* UpdateManifest::*const kPaths[] = {
    &UpdateManifest::updater_stage,        &UpdateManifest::updater_resources, &UpdateManifest::updater_sil_fw,
    &UpdateManifest::updater_sil_radio_fw, &UpdateManifest::updater_dfu,
};

// A JSON number as an integer; anything else (other types, fractions cut off, values beyond
// what a double holds exactly) reads as 0.
int64_t number_or_zero(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    // A missing key gives null, which cJSON_IsNumber rejects. NaN and infinity are rejected before
    // trunc and the cast, which are not defined for them.
    if(!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble)) return 0;
    const double value = std::trunc(item->valuedouble);
    // The limit is plus or minus 2^53, beyond which doubles skip integers. For example, 3.9 gives
    // 3, -2.5 gives -2, and 1e20 gives 0.
    if(value < -9007199254740992.0 || value > 9007199254740992.0) return 0;
    return static_cast<int64_t>(value);
}

uint32_t u32_or_zero(const cJSON* root, const char* key) {
    const int64_t value = number_or_zero(root, key);
    // Out-of-range values read as 0, for example -1 or 4294967296.
    return value < 0 || value > 0xFFFFFFFFLL ? 0 : static_cast<uint32_t>(value);
}

void string_or_empty(const cJSON* root, const char* key, QuonString* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    // A missing or non-string key, or a null valuestring, stores "".
    quon_string_set_str(out, cJSON_IsString(item) && item->valuestring ? item->valuestring : "");
}

// Clearing first means a failed or partial parse leaves zeros and empty strings instead of earlier
// values.
void clear(UpdateManifest* manifest) {
    manifest->version = 0;
    manifest->updater_stage_crc32 = 0;
    manifest->target = 0;
    for(auto field : kPaths) quon_string_reset(manifest->*field);
    quon_string_reset(manifest->update_name);
}

} // namespace

extern "C" {

// calloc zeroes the numeric fields, and each string is allocated so the getters can always return
// text.
UpdateManifest* updater_manifest_alloc(void) {
    auto* manifest = static_cast<UpdateManifest*>(std::calloc(1, sizeof(UpdateManifest)));
    quon_check(manifest);
    for(auto field : kPaths) manifest->*field = quon_string_alloc();
    manifest->update_name = quon_string_alloc();
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    quon_check(manifest);
    for(auto field : kPaths) quon_string_free(manifest->*field);
    quon_string_free(manifest->update_name);
    std::free(manifest);
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* json, size_t size) {
    // A null buffer is allowed only with size 0.
    quon_check(manifest && (json || size == 0));
    clear(manifest);
    // Parsing by length needs no terminator. On a parse error, root is null; cJSON_IsObject
    // rejects null and cJSON_Delete accepts it.
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(json), size);
    // Valid JSON that is not an object, such as an array, returns false and leaves the manifest
    // cleared.
    const bool ok = cJSON_IsObject(root);
    if(ok) {
        manifest->version = u32_or_zero(root, "version");
        // The target is the integer's low byte.
        manifest->target = static_cast<uint8_t>(number_or_zero(root, "target") & 0xFF);
        manifest->updater_stage_crc32 = u32_or_zero(root, "updater_stage_crc32");
        string_or_empty(root, "updater_stage", manifest->updater_stage);
        string_or_empty(root, "updater_resources", manifest->updater_resources);
        string_or_empty(root, "updater_sil_fw", manifest->updater_sil_fw);
        string_or_empty(root, "updater_sil_radio_fw", manifest->updater_sil_radio_fw);
        string_or_empty(root, "updater_dfu", manifest->updater_dfu);
        string_or_empty(root, "update_name", manifest->update_name);
    }
    cJSON_Delete(root);
    return ok;
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    quon_check(manifest && file);
    const uint64_t size = storage_file_size(file);
    const uint64_t position = storage_file_tell(file);
    // An empty remainder or one above UPDATE_MANIFEST_MAX_SIZE returns false without reading or
    // clearing. For example, 3000 bytes from position 0 is rejected.
    if(position >= size || size - position > UPDATE_MANIFEST_MAX_SIZE) return false;
    const size_t length = static_cast<size_t>(size - position);
    auto* text = static_cast<uint8_t*>(std::malloc(length));
    quon_check(text);
    // The whole remainder is read in one call, and a short read fails before parsing.
    const bool ok =
        storage_file_read(file, text, length) == length && updater_manifest_init_from_memory(manifest, text, length);
    std::free(text);
    return ok;
}

// Empty paths stay empty so that a missing entry can still be detected. Each call prefixes again,
// so calling it twice adds the prefix twice. The joined string is scratch space reused for each
// path.
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    quon_check(manifest && prefix);
    QuonString* joined = quon_string_alloc();
    for(auto field : kPaths) {
        QuonString* path = manifest->*field;
        if(quon_string_empty(path)) continue;
        path_concat(prefix, quon_string_get_cstr(path), joined);
        quon_string_set(path, joined);
    }
    quon_string_free(joined);
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    quon_check(manifest);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    quon_check(manifest);
    return manifest->target;
}

uint32_t updater_manifest_get_stage_crc(const UpdateManifest* manifest) {
    quon_check(manifest);
    return manifest->updater_stage_crc32;
}

const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    quon_check(manifest);
    // The range check guards the indexing into kPaths.
    quon_check(path >= UpdateManifestPathStage && path <= UpdateManifestPathDfu);
    return quon_string_get_cstr(manifest->*kPaths[path]);
}

const char* updater_manifest_get_name(const UpdateManifest* manifest) {
    quon_check(manifest);
    return quon_string_get_cstr(manifest->update_name);
}

} // extern "C"
