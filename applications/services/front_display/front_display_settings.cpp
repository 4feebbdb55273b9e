// The brightness setting and its file in the service's data folder.

#include "front_display_i.h"

#include <storage.h>
#include <toolbox/json_config.h>

#include <core/log.h>
#include <core/record.h>

#define TAG "FrontDisplaySrv"

// The automatic value passes through unchanged; every other value above 100 is clamped, so 150
// becomes 100 and 60 stays 60.
uint8_t front_display_setting_normalise(uint8_t brightness) {
    if(brightness == FRONT_DISPLAY_BRIGHTNESS_AUTO) return brightness;
    return brightness > 100 ? 100 : brightness;
}

// Returns the automatic value whenever the file cannot be read, does not parse or has no
// brightness number; a stored value that is out of range or above 100 is corrected and written
// back into the config before it is freed.
int front_display_setting_load(void) {
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    FileInfo info{};
    // an empty file is a fresh one; text that does not parse is worth a word in the log
    const bool has_text = storage_common_stat(storage, FRONT_DISPLAY_CONFIG_FILE, &info) == FSE_OK && info.size > 0;
    quon_record_close(RECORD_STORAGE);

    const int fallback_value = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    int fallback = fallback_value;
    int setting = fallback_value;
    JsonConfig* config = json_config_alloc();
    const JsonConfigStatus opened = json_config_open(config, FRONT_DISPLAY_CONFIG_FILE);
    // On a read error nothing is written back and the setting stays automatic.
    if(opened == JsonConfigStatusError) {
        QUON_LOG_W(TAG, "Cannot read %s, brightness automatic", FRONT_DISPLAY_CONFIG_FILE);
    } else {
        if(opened == JsonConfigStatusMissing && has_text)
            QUON_LOG_W(TAG, "%s is not a JSON object, brightness reset to automatic", FRONT_DISPLAY_CONFIG_FILE);
        // Both `setting` and `fallback` start at the automatic value, so a key that is absent
        // leaves the result automatic.
        const JsonConfigStatus read = json_config_read_int(config, FRONT_DISPLAY_CONFIG_KEY, &setting, &fallback);
        if(read == JsonConfigStatusMissing && opened == JsonConfigStatusOk)
            QUON_LOG_W(TAG, "No brightness number in %s, brightness automatic", FRONT_DISPLAY_CONFIG_FILE);
        // Anything that cannot be held in a uint8_t, such as -5 or 300, is reset to automatic and
        // rewritten.
        if(read == JsonConfigStatusOk && !(setting >= 0 && setting <= 255)) {
            QUON_LOG_W(TAG, "Brightness %d in %s is outside 0..100 and 255, brightness automatic", setting,
                       FRONT_DISPLAY_CONFIG_FILE);
            setting = fallback_value;
            json_config_write_int(config, FRONT_DISPLAY_CONFIG_KEY, setting);
        } else if(read == JsonConfigStatusOk && setting != front_display_setting_normalise(uint8_t(setting))) {
            QUON_LOG_W(TAG, "Brightness %d in %s is above 100, set to 100", setting, FRONT_DISPLAY_CONFIG_FILE);
            setting = front_display_setting_normalise(uint8_t(setting));
            json_config_write_int(config, FRONT_DISPLAY_CONFIG_KEY, setting);
        }
    }
    // Freeing the config is where a failure to write any correction above is reported.
    if(json_config_free(config) == JsonConfigStatusError) QUON_LOG_W(TAG, "Cannot write %s", FRONT_DISPLAY_CONFIG_FILE);
    return setting;
}
