// Reading the USB network settings file through the storage service.

#include "usb_network_config_i.h"

#include <storage.h>

#include <core/log.h>
#include <core/record.h>

#include <cstdlib>

#define TAG "UsbNetCfg"

namespace {
constexpr uint64_t kLargestFile = 4096; // a settings file is a few lines; more is not ours
} // namespace

// Always starts from the defaults. A missing, empty, oversized, short-read or unparsable file
// therefore leaves the defaults, and a parsed file overrides only its valid keys. The storage
// record is opened and closed within this call.
extern "C" void usb_network_settings_load(UsbNetworkSettings* settings) {
    usb_network_settings_set_defaults(settings);
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, USB_NETWORK_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        if(size == 0) {
            QUON_LOG_W(TAG, "Settings file size is 0");
        } else if(size > kLargestFile) {
            QUON_LOG_W(TAG, "Failed to read settings file");
        } else {
            // One extra byte holds the terminator, written after a complete read.
            char* text = static_cast<char*>(malloc(size_t(size) + 1));
            const size_t got = storage_file_read(file, text, size_t(size));
            // A short read discards the whole file instead of parsing part of it.
            if(got != size) {
                QUON_LOG_W(TAG, "Failed to read settings file");
            } else {
                text[got] = '\0';
                if(!usb_network_settings_apply_json(settings, text, got))
                    QUON_LOG_W(TAG, "Failed to parse settings file");
            }
            free(text);
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    quon_record_close(RECORD_STORAGE);
}
