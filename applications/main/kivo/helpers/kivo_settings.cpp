// The settings file: {"version": 0, "timer": {...}} through the storage service, parsed with
// every rule checked and written by cJSON's formatted printer.

#include "kivo_settings_i.h"

#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <strings.h>

#define TAG "KivoSettings"

namespace {

// The file's words for the modes, indexed by KivoTimerMode.
const char* const kModeKeys[KivoTimerModeMax] = {"infinite", "simple", "interval"};

struct JsonDelete {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDelete>;

struct FreeDelete {
    void operator()(char* text) const { cJSON_free(text); }
};

// Parsing stops at the first broken rule, whose text ends up in `reason`.
struct Parser {
    const char* reason = nullptr;

    bool fail(const char* text) {
        if(reason == nullptr) reason = text;
        return false;
    }
};

/// A JSON number as a counter: the integer part, negative numbers as 0, larger ones than the
/// counter holds as its largest value (cJSON's own integer would wrap a negative number into a
/// huge count).
uint32_t number_to_u32(const cJSON* item) {
    const double value = item->valuedouble;
    if(!(value > 0)) return 0;
    if(value >= double(UINT32_MAX)) return UINT32_MAX;
    return uint32_t(std::trunc(value));
}

bool parse_timer(Parser& p, const cJSON* timer, KivoTimerConfig* config) {
    const cJSON* mode = cJSON_GetObjectItemCaseSensitive(timer, "mode");
    if(!cJSON_IsString(mode) || mode->valuestring == nullptr)
        return p.fail("\"timer\".\"mode\" is missing or not a string");
    KivoTimerMode parsed = KivoTimerModeMax;
    for(int m = 0; m < KivoTimerModeMax; m++)
        if(strcasecmp(mode->valuestring, kModeKeys[m]) == 0) parsed = KivoTimerMode(m);
    if(parsed == KivoTimerModeMax) return p.fail("\"timer\".\"mode\" names no mode");
    config->mode = parsed;

    const struct {
        const char* key;
        uint32_t* field;
        const char* missing;
    } numbers[] = {
        {"time", &config->time_mn, "\"timer\".\"time\" is missing or not a number"},
        {"work_time", &config->work_time_mn, "\"timer\".\"work_time\" is missing or not a number"},
        {"rest_time", &config->rest_time_mn, "\"timer\".\"rest_time\" is missing or not a number"},
        {"cycle_count", &config->cycle_count, "\"timer\".\"cycle_count\" is missing or not a number"},
    };
    for(const auto& n : numbers) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(timer, n.key);
        if(!cJSON_IsNumber(item)) return p.fail(n.missing);
        *n.field = number_to_u32(item);
    }

    const struct {
        const char* key;
        bool* field;
        const char* missing;
    } flags[] = {
        {"enable_autostart", &config->enable_autostart, "\"timer\".\"enable_autostart\" is missing or not a bool"},
        {"enable_demo_mode", &config->enable_demo_mode, "\"timer\".\"enable_demo_mode\" is missing or not a bool"},
    };
    for(const auto& f : flags) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(timer, f.key);
        if(!cJSON_IsBool(item)) return p.fail(f.missing);
        *f.field = cJSON_IsTrue(item);
    }
    return true;
}

/// The whole file in a buffer one byte longer, terminated; false when it cannot be read whole.
bool read_file(File* file, std::unique_ptr<char[]>* text, size_t* length) {
    const uint64_t size = storage_file_size(file);
    if(size == 0) {
        QUON_LOG_W(TAG, "Settings file is empty");
        return false;
    }
    if(size > KIVO_SETTINGS_MAX_FILE_SIZE) {
        QUON_LOG_W(TAG, "Settings file is too large: %llu bytes", static_cast<unsigned long long>(size));
        return false;
    }
    text->reset(new char[size + 1]);
    if(storage_file_read(file, text->get(), size) != size) {
        QUON_LOG_W(TAG, "Settings file cannot be read: %s", storage_file_get_error_desc(file));
        return false;
    }
    (*text)[size] = '\0';
    *length = size;
    return true;
}

/// Whether arrays and objects nest no deeper than `limit`. The parser recurses once per level,
/// and the application's thread has a small stack: a hand-made file of a few thousand brackets
/// must be refused before it is parsed.
bool nesting_within(const char* text, size_t length, int limit) {
    int depth = 0;
    bool in_string = false;
    for(size_t i = 0; i < length; i++) {
        const char c = text[i];
        if(in_string) {
            if(c == '\\')
                i++; // the escaped character cannot end the string
            else if(c == '"')
                in_string = false;
        } else if(c == '"') {
            in_string = true;
        } else if(c == '[' || c == '{') {
            if(++depth > limit) return false;
        } else if(c == ']' || c == '}') {
            depth--;
        }
    }
    return true;
}

} // namespace

bool kivo_settings_parse(KivoSettings* settings, const char* text, size_t length, const char** reason) {
    quon_check(settings != nullptr && text != nullptr);
    Parser p;
    const Json root(nesting_within(text, length, KIVO_SETTINGS_MAX_NESTING) ? cJSON_ParseWithLength(text, length)
                                                                            : nullptr);
    bool ok = false;
    if(root == nullptr) {
        p.fail("not JSON, or nested deeper than a settings file");
    } else if(!cJSON_IsObject(root.get())) {
        p.fail("not a JSON object");
    } else if(const cJSON* version = cJSON_GetObjectItemCaseSensitive(root.get(), "version");
              !cJSON_IsNumber(version) || version->valuedouble != 0) {
        p.fail("\"version\" is missing or not 0");
    } else if(const cJSON* timer = cJSON_GetObjectItemCaseSensitive(root.get(), "timer"); !cJSON_IsObject(timer)) {
        p.fail("\"timer\" is missing or not an object");
    } else {
        ok = parse_timer(p, timer, &settings->timer_config);
    }
    if(reason != nullptr) *reason = p.reason;
    return ok;
}

std::string kivo_settings_format(const KivoSettings* settings) {
    quon_check(settings != nullptr);
    const KivoTimerConfig& config = settings->timer_config;
    quon_check(config.mode < KivoTimerModeMax);
    const Json root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "version", 0);
    cJSON* timer = cJSON_AddObjectToObject(root.get(), "timer");
    cJSON_AddStringToObject(timer, "mode", kModeKeys[config.mode]);
    cJSON_AddNumberToObject(timer, "time", config.time_mn);
    cJSON_AddNumberToObject(timer, "work_time", config.work_time_mn);
    cJSON_AddNumberToObject(timer, "rest_time", config.rest_time_mn);
    cJSON_AddNumberToObject(timer, "cycle_count", config.cycle_count);
    cJSON_AddBoolToObject(timer, "enable_autostart", config.enable_autostart);
    cJSON_AddBoolToObject(timer, "enable_demo_mode", config.enable_demo_mode);
    const std::unique_ptr<char, FreeDelete> text(cJSON_Print(root.get()));
    quon_check(text != nullptr);
    return text.get();
}

extern "C" {

bool kivo_settings_load(KivoSettings* settings) {
    quon_check(settings != nullptr);
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(storage_file_open(file, KIVO_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        std::unique_ptr<char[]> text;
        size_t length = 0;
        if(read_file(file, &text, &length)) {
            const char* reason = nullptr;
            ok = kivo_settings_parse(settings, text.get(), length, &reason);
            if(!ok) QUON_LOG_W(TAG, "Settings file refused: %s", reason);
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    quon_record_close(RECORD_STORAGE);
    return ok;
}

bool kivo_settings_save(KivoSettings* settings) {
    quon_check(settings != nullptr);
    const std::string text = kivo_settings_format(settings);
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(storage_file_open(file, KIVO_SETTINGS_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        ok = storage_file_write(file, text.data(), text.size()) == text.size();
        // A write that the card did not take in the end is not a saved file either.
        ok = storage_file_close(file) && ok;
    }
    if(!ok) QUON_LOG_E(TAG, "Settings file not saved: %s", storage_file_get_error_desc(file));
    storage_file_free(file);
    quon_record_close(RECORD_STORAGE);
    return ok;
}

bool kivo_settings_load_or_reset(KivoSettings* settings, KivoTimer* timer) {
    quon_check(settings != nullptr && timer != nullptr);
    // What the file does not hold (enable_intervals) keeps the engine's value.
    kivo_timer_get_config(timer, &settings->timer_config);
    if(kivo_settings_load(settings)) {
        kivo_timer_set_config(timer, &settings->timer_config);
        return true;
    }
    QUON_LOG_W("Kivo", "Loading default settings");
    // A refused file may have changed some fields before the broken rule.
    kivo_timer_get_config(timer, &settings->timer_config);
    kivo_settings_save(settings);
    return false;
}

} // extern "C"
