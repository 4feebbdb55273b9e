// JSON reading by path ("$", ".name", "[index]") over cJSON.

#include "httpd_i.h"

#include <cJSON.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Lets unique_ptr free a parsed tree with cJSON_Delete, so each reader below releases its tree on
// every return path.
struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Each public reader parses the whole text again. A null buffer, or text that cJSON rejects,
// yields an empty pointer, which find turns into a miss.
JsonPtr parse(HttpdStr json) {
    if(json.buf == nullptr) return nullptr;
    return JsonPtr(cJSON_ParseWithLength(json.buf, json.len));
}

// Follows `path` from `root`; null when a step does not exist or the path is malformed.
const cJSON* find(const cJSON* root, const char* path) {
    if(root == nullptr || path == nullptr || path[0] != '$') return nullptr;
    const cJSON* node = root;
    const char* p = path + 1;
    // Example: "$.items[2].id" takes the member "items", then its third element, then that
    // element's "id". A bare "$" returns the root itself.
    while(*p != '\0' && node != nullptr) {
        if(*p == '.') {
            p++;
            const char* end = p;
            while(*end != '\0' && *end != '.' && *end != '[') end++;
            // A member name runs up to the next '.' or '[' and must match in full, byte for byte.
            // The first matching member wins, and an empty name such as "$." fails.
            if(end == p || !cJSON_IsObject(node)) return nullptr;
            const cJSON* next = nullptr;
            for(const cJSON* child = node->child; child != nullptr; child = child->next) {
                if(child->string != nullptr && strlen(child->string) == size_t(end - p) &&
                   memcmp(child->string, p, size_t(end - p)) == 0) {
                    next = child;
                    break;
                }
            }
            node = next;
            p = end;
        } else if(*p == '[') {
            char* end = nullptr;
            // The index must be decimal digits closed by ']'. An index past the end gets null from
            // cJSON_GetArrayItem, which stops the loop and makes find return null.
            const long index = strtol(p + 1, &end, 10);
            if(end == p + 1 || *end != ']' || index < 0 || !cJSON_IsArray(node)) return nullptr;
            node = cJSON_GetArrayItem(node, int(index));
            p = end + 1;
        } else {
            return nullptr;
        }
    }
    return node;
}

} // namespace

bool httpd_json_get_num(HttpdStr json, const char* path, double* value) {
    JsonPtr root = parse(json);
    const cJSON* node = find(root.get(), path);
    if(!cJSON_IsNumber(node)) return false;
    *value = node->valuedouble;
    return true;
}

bool httpd_json_get_bool(HttpdStr json, const char* path, bool* value) {
    JsonPtr root = parse(json);
    const cJSON* node = find(root.get(), path);
    if(!cJSON_IsBool(node)) return false;
    *value = cJSON_IsTrue(node);
    return true;
}

// A missing or non-numeric value yields fallback. Fractions truncate toward zero, so 2.9 gives 2
// and -2.9 gives -2.
long httpd_json_get_long(HttpdStr json, const char* path, long fallback) {
    double value = 0;
    if(!httpd_json_get_num(json, path, &value)) return fallback;
    // Out-of-range numbers saturate rather than overflow.
    if(value >= 9.2e18) return __LONG_MAX__;
    if(value <= -9.2e18) return -__LONG_MAX__ - 1;
    return long(value);
}

char* httpd_json_get_str(HttpdStr json, const char* path) {
    JsonPtr root = parse(json);
    const cJSON* node = find(root.get(), path);
    if(!cJSON_IsString(node) || node->valuestring == nullptr) return nullptr;
    // The copy outlives the parsed tree, which is freed on return; the caller releases it with
    // free.
    return strdup(node->valuestring);
}

bool httpd_json_has(HttpdStr json, const char* path) {
    JsonPtr root = parse(json);
    const cJSON* node = find(root.get(), path);
    if(node == nullptr) return false;
    // Emptiness only counts at the root. An empty object, empty array or empty string as the whole
    // document reads as absent, while "$.a" holding "" reads as present.
    if(node == root.get()) {
        if((cJSON_IsObject(node) || cJSON_IsArray(node)) && node->child == nullptr) return false;
        if(cJSON_IsString(node) && node->valuestring[0] == '\0') return false;
    }
    return true;
}
