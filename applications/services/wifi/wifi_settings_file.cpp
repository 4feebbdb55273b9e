// Loading and saving the Wi-Fi settings file through the storage service. "/data" is the
// calling thread's own data folder: both run on the service's threads (application id "wifi").

#include "wifi_settings.h"

#include <storage.h>

#include <core/log.h>
#include <core/record.h>

#include <vector>

#define TAG "WifiSrv"

namespace {
// The file is rejected before any read buffer is allocated at this size.
constexpr uint64_t kLargestFile = 4096; // a few lines; anything bigger is not this file
} // namespace

bool wifi_settings_load(WifiSettings* settings) {
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool loaded = false;
    if(!storage_file_open(file, WIFI_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        QUON_LOG_W(TAG, "Cannot open %s: %s", WIFI_SETTINGS_PATH, storage_file_get_error_desc(file));
    } else {
        const uint64_t size = storage_file_size(file);
        // An oversized file gets an empty buffer, so a huge reported size never turns into an
        // allocation.
        std::vector<char> text(size <= kLargestFile ? size_t(size) : 0);
        const char* reason = nullptr;
        if(size > kLargestFile) {
            QUON_LOG_W(TAG, "Settings file of %llu bytes is too big", static_cast<unsigned long long>(size));
        } else if(storage_file_read(file, text.data(), text.size()) != text.size()) {
            QUON_LOG_W(TAG, "Cannot read %s: %s", WIFI_SETTINGS_PATH, storage_file_get_error_desc(file));
        } else if(!wifi_settings_parse(settings, text.data(), text.size(), &reason)) {
            QUON_LOG_W(TAG, "Invalid settings file: %s", reason);
        } else {
            loaded = true;
        }
        // Reached only when the open succeeded; the file handle is freed in both cases.
        storage_file_close(file);
    }
    storage_file_free(file);
    quon_record_close(RECORD_STORAGE);
    return loaded;
}

bool wifi_settings_save(const WifiSettings* settings) {
    // The text is built before the storage record is opened, so the record is not held while
    // formatting.
    const std::string text = wifi_settings_format(settings);
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    // FSOM_CREATE_ALWAYS replaces any existing file, and a short write counts as a failure.
    bool saved = storage_file_open(file, WIFI_SETTINGS_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                 storage_file_write(file, text.data(), text.size()) == text.size();
    if(!saved) QUON_LOG_E(TAG, "Cannot write %s: %s", WIFI_SETTINGS_PATH, storage_file_get_error_desc(file));
    // A failed close also turns the result into a failure; when the open failed the file is not
    // open, so no close is tried.
    if(storage_file_is_open(file) && !storage_file_close(file)) saved = false;
    storage_file_free(file);
    quon_record_close(RECORD_STORAGE);
    return saved;
}
