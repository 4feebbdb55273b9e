// JSON settings files over cJSON and the storage API.

#include <toolbox/json_config.h>

#include <core/check.h>
#include <core/record.h>
#include <storage.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// State of one open settings file. file_path is a strdup copy owned here and freed in
// json_config_free. root is the parsed object and is never null once open returns. write_pending
// tells free to save.
struct JsonConfig {
    char* file_path;
    cJSON* root;
    bool write_pending;
};

namespace {

// Serialises the whole tree and rewrites the file from scratch with FSOM_CREATE_ALWAYS; the result
// is Ok only when every byte was written. The storage record is opened and closed around each
// call.
JsonConfigStatus write_file(const JsonConfig* inst) {
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    // cJSON_Print gives null when it cannot allocate; the file is then not opened, and
    // std::free(nullptr) below does nothing.
    char* text = cJSON_Print(inst->root);
    if(text && storage_file_open(file, inst->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        const size_t length = std::strlen(text);
        if(storage_file_write(file, text, length) == length) status = JsonConfigStatusOk;
    }
    std::free(text);
    storage_file_free(file);
    quon_record_close(RECORD_STORAGE);
    return status;
}

// Deleting first keeps at most one item per key, because cJSON_AddItemToObject appends without
// looking for duplicates. Every replacement marks the instance for saving, even when the value is
// unchanged.
void replace_item(JsonConfig* inst, const char* key, cJSON* item) {
    cJSON_DeleteItemFromObjectCaseSensitive(inst->root, key);
    cJSON_AddItemToObject(inst->root, key, item);
    inst->write_pending = true;
}

// Lookup shared by every read and write. It also checks the instance, its root and the key. Keys
// are case-sensitive, so "Volume" and "volume" are different items.
cJSON* find(JsonConfig* inst, const char* key) {
    quon_check(inst && inst->root && key);
    return cJSON_GetObjectItemCaseSensitive(inst->root, key);
}

} // namespace

extern "C" {

// Value-initialised, with a null path and root and no pending write; open's first check relies on
// the null path.
JsonConfig* json_config_alloc(void) {
    return new JsonConfig{};
}

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    quon_check(inst && file_path);
    // One instance opens one path only; a second open fails this check.
    quon_check(inst->file_path == nullptr);
    inst->file_path = strdup(file_path);
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    // FSOM_OPEN_ALWAYS creates an absent file, so a new file reads as size 0 and takes the Missing
    // branch.
    if(storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        const size_t size = size_t(storage_file_size(file));
        // The extra byte holds the terminator that cJSON_Parse needs.
        std::unique_ptr<char[]> text(new char[size + 1]);
        const size_t got = size ? storage_file_read(file, text.get(), size) : 0;
        // A short read leaves status Error and root null. The fallback below then supplies an
        // empty object, and write_pending stays false, so free will not overwrite the file.
        if(got == size) {
            text[size] = '\0';
            inst->root = size ? cJSON_Parse(text.get()) : nullptr;
            // Text that fails to parse, or parses to an array or scalar, is discarded. An empty
            // object marked for saving takes its place, so free rewrites the file with only the
            // keys set afterwards.
            if(inst->root && cJSON_IsObject(inst->root)) {
                status = JsonConfigStatusOk;
            } else {
                cJSON_Delete(inst->root);
                inst->root = cJSON_CreateObject();
                inst->write_pending = true;
                status = JsonConfigStatusMissing;
            }
        }
    }
    storage_file_free(file);
    quon_record_close(RECORD_STORAGE);
    // Reads and writes stay well-defined after a failed open; nothing is saved then.
    if(!inst->root) inst->root = cJSON_CreateObject();
    return status;
}

// Saves only when something changed and a path was set. The instance is freed even when the write
// fails, and that failure becomes the return value.
JsonConfigStatus json_config_free(JsonConfig* inst) {
    quon_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    if(inst->write_pending && inst->file_path) status = write_file(inst);
    cJSON_Delete(inst->root);
    std::free(inst->file_path);
    delete inst;
    return status;
}

// Gives Missing both for an absent key and for a non-number. With a default, the default replaces
// the stored item and goes to out; without one, out is left as it was. The value comes from
// cJSON's valueint.
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* out, int* default_value) {
    quon_check(out);
    const cJSON* item = find(inst, key);
    if(item && cJSON_IsNumber(item)) {
        *out = item->valueint;
        return JsonConfigStatusOk;
    }
    if(default_value) {
        replace_item(inst, key, cJSON_CreateNumber(*default_value));
        *out = *default_value;
    }
    return JsonConfigStatusMissing;
}

// Same rules as the int read; valuedouble is narrowed to float.
JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* out, float* default_value) {
    quon_check(out);
    const cJSON* item = find(inst, key);
    if(item && cJSON_IsNumber(item)) {
        *out = float(item->valuedouble);
        return JsonConfigStatusOk;
    }
    if(default_value) {
        replace_item(inst, key, cJSON_CreateNumber(*default_value));
        *out = *default_value;
    }
    return JsonConfigStatusMissing;
}

// Only string items count, so a number stored under the key is replaced by the default.
JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, QuonString* out, const char* default_value) {
    quon_check(out);
    const cJSON* item = find(inst, key);
    if(item && cJSON_IsString(item)) {
        quon_string_set_str(out, item->valuestring);
        return JsonConfigStatusOk;
    }
    if(default_value) {
        replace_item(inst, key, cJSON_CreateString(default_value));
        quon_string_set_str(out, default_value);
    }
    return JsonConfigStatusMissing;
}

// Always marks the file for saving, even when the stored value is already equal.
JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int value) {
    find(inst, key);
    replace_item(inst, key, cJSON_CreateNumber(value));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float value) {
    find(inst, key);
    replace_item(inst, key, cJSON_CreateNumber(value));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* value) {
    quon_check(value);
    find(inst, key);
    replace_item(inst, key, cJSON_CreateString(value));
    return JsonConfigStatusOk;
}

// One-shot forms: open, one key, free (which saves). On error the default stays in `out`.
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* out, int* default_value) {
    // Open's Missing is overwritten by the read's own status, and an error from free overrides
    // both. Example: a new file and a key absent with default 5. Open gives Missing, the read
    // gives Missing and stores 5, and free writes the file. If that write fails, the result is
    // Error with 5 in out.
    JsonConfig* inst = json_config_alloc();
    JsonConfigStatus status = json_config_open(inst, file_path);
    if(status != JsonConfigStatusError) status = json_config_read_int(inst, key, out, default_value);
    if(json_config_free(inst) == JsonConfigStatusError) status = JsonConfigStatusError;
    if(status == JsonConfigStatusError && default_value) *out = *default_value;
    return status;
}

JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* out,
                                                float* default_value) {
    JsonConfig* inst = json_config_alloc();
    JsonConfigStatus status = json_config_open(inst, file_path);
    if(status != JsonConfigStatusError) status = json_config_read_number(inst, key, out, default_value);
    if(json_config_free(inst) == JsonConfigStatusError) status = JsonConfigStatusError;
    if(status == JsonConfigStatusError && default_value) *out = *default_value;
    return status;
}

// Expands inside each writer's body, which has file_path, key and value in scope. It runs the same
// open, access and free sequence as the reads and supplies the return statement itself.
#define JSON_CONFIG_WRITE_SINGLE(writer)                                                                               \
    JsonConfig* inst = json_config_alloc();                                                                            \
    JsonConfigStatus status = json_config_open(inst, file_path);                                                       \
    if(status != JsonConfigStatusError) status = writer(inst, key, value);                                             \
    if(json_config_free(inst) == JsonConfigStatusError) status = JsonConfigStatusError;                                \
    return status;

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key,
                                              int value){JSON_CONFIG_WRITE_SINGLE(json_config_write_int)}

JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key,
                                                 float value){JSON_CONFIG_WRITE_SINGLE(json_config_write_number)}

JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* value) {
    JSON_CONFIG_WRITE_SINGLE(json_config_write_str)
}

} // extern "C"
