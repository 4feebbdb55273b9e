/*
 * Interface for small JSON settings files. An instance is allocated, opened on one path, read and
 * written by key, and then freed, which saves any change. A read with a default pointer stores
 * that default whenever the key is absent or holds another type, so the next free writes it back.
 * The single-key forms run the whole alloc, open, access and free sequence for one key.
 */
#pragma once

// Small JSON settings files: read keys with defaults (missing keys are filled and written
// back), write keys, save on free.

#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JsonConfig JsonConfig;

// From open, Missing means the file was empty or not a JSON object and was replaced by an empty
// object. From a read, it means the key was absent or held another type.
typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

JsonConfig* json_config_alloc(void);
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);
/// Writes the file back when anything changed, then frees the instance.
JsonConfigStatus json_config_free(JsonConfig* inst);

JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* out, int* default_value);
JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* out, float* default_value);
JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, QuonString* out, const char* default_value);
JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int value);
JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float value);
JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* value);

JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* out, int* default_value);
JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* out,
                                                float* default_value);
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int value);
JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float value);
JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* value);

#ifdef __cplusplus
}
#endif
