// The loop's work: the buffer swap, the panel transfer at the tearing edge, the contrast and
// the brightness setting's file.

#include "back_display_i.h"

#include <ssd1320/ssd1320.h>
#include <storage.h>
#include <toolbox/json_config.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <algorithm>
#include <cmath>
#include <utility>

// Tag for this file's log lines.
#define TAG "BackDisplay"

namespace {
// Upper bound of the panel contrast on both paths: the setting maps 100 to 118, and the light
// curve is capped at it.
constexpr uint8_t kContrastMax = 118;
// Light levels above 10 are treated as 10.
constexpr uint8_t kLightLevelMax = 10;
} // namespace

uint8_t back_display_contrast_from_setting(uint8_t brightness) {
    // Maps 0..100 onto contrast 1..118 with integer division: 0 gives 1, 50 gives 5850 / 100 + 1 =
    // 59, 100 gives 118.
    return static_cast<uint8_t>(std::min<unsigned>(brightness, 100) * 117 / 100 + 1);
}

uint8_t back_display_contrast_from_level(uint8_t level) {
    const float exponent = static_cast<float>(std::min(level, kLightLevelMax));
    // Grows by a constant factor per level: level 0 gives about 7.14, truncated to 7; level 10
    // gives about 118.5, truncated to 118.
    const float curve = std::pow(1.3242648f, exponent) * 7.1433773f;
    const uint8_t value = static_cast<uint8_t>(static_cast<uint32_t>(curve) & 0xFF);
    if(value == 0) return 1;
    return std::min(value, kContrastMax);
}

uint8_t back_display_effective_contrast(BackDisplaySrv* back_display) {
    const int setting = back_display->brightness_override.load();
    // In automatic mode the contrast is the last one the light sensor callback stored, not one
    // computed from the setting.
    if(setting == BACK_DISPLAY_BRIGHTNESS_AUTO) return back_display->sensor_contrast.load();
    return back_display_contrast_from_setting(static_cast<uint8_t>(setting));
}

int back_display_settings_load(void) {
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    FileInfo info{};
    // an empty file is a fresh one; text that does not parse is worth a word in the log
    const bool has_text = storage_common_stat(storage, BACK_DISPLAY_CONFIG_FILE, &info) == FSE_OK && info.size > 0;
    quon_record_close(RECORD_STORAGE);

    int brightness = BACK_DISPLAY_BRIGHTNESS_AUTO;
    int fallback = BACK_DISPLAY_BRIGHTNESS_AUTO;
    JsonConfig* config = json_config_alloc();
    const JsonConfigStatus opened = json_config_open(config, BACK_DISPLAY_CONFIG_FILE);
    // An unreadable file skips every read and leaves the setting automatic.
    if(opened == JsonConfigStatusError) {
        QUON_LOG_W(TAG, "Cannot read %s, brightness auto", BACK_DISPLAY_CONFIG_FILE);
    } else {
        if(opened == JsonConfigStatusMissing && has_text) {
            QUON_LOG_W(TAG, "%s is not a JSON object, brightness auto", BACK_DISPLAY_CONFIG_FILE);
        }
        // fallback supplies automatic when the key is absent; a missing key is logged only when
        // the file opened as a valid object.
        const JsonConfigStatus read = json_config_read_int(config, BACK_DISPLAY_CONFIG_KEY, &brightness, &fallback);
        if(read == JsonConfigStatusMissing && opened == JsonConfigStatusOk) {
            QUON_LOG_W(TAG, "No brightness number in %s, brightness auto", BACK_DISPLAY_CONFIG_FILE);
        }
        // Any value other than 0..100 or 255 is replaced by automatic, both in the result and in
        // the file.
        if(read == JsonConfigStatusOk && !(brightness >= 0 && brightness <= 100) &&
           brightness != static_cast<int>(BACK_DISPLAY_BRIGHTNESS_AUTO)) {
            QUON_LOG_W(TAG, "Brightness %d in %s is neither 0..100 nor 255, brightness auto", brightness,
                       BACK_DISPLAY_CONFIG_FILE);
            brightness = fallback;
            json_config_write_int(config, BACK_DISPLAY_CONFIG_KEY, fallback);
        }
    }
    // Failures reported by json_config_free are logged as failures to write the file.
    if(json_config_free(config) == JsonConfigStatusError) {
        QUON_LOG_W(TAG, "Cannot write %s", BACK_DISPLAY_CONFIG_FILE);
    }
    return brightness;
}

// Writes the whole file as the single brightness key; a failure is only logged, and the setting in
// memory stays as it is.
void back_display_settings_save(int brightness) {
    if(json_config_write_single_int(BACK_DISPLAY_CONFIG_FILE, BACK_DISPLAY_CONFIG_KEY, brightness) !=
       JsonConfigStatusOk) {
        QUON_LOG_E(TAG, "Cannot write %s", BACK_DISPLAY_CONFIG_FILE);
    }
}

// One wakeup may carry several events; the swap is handled before the tearing check, so a frame
// and a tearing edge in the same wakeup are sent at once.
void back_display_handle_events(uint32_t events, void* context) {
    BackDisplaySrv* back_display = static_cast<BackDisplaySrv*>(context);
    if(events & BackDisplayEventNewFrame) {
        quon_check(quon_mutex_acquire(back_display->buffers_mutex, QuonWaitForever) == QuonStatusOk);
        std::swap(back_display->send_buffer, back_display->draw_buffer);
        // dirty is read and written only in this handler, on the loop thread; it makes a tearing
        // edge with no new frame send nothing.
        back_display->dirty = true;
        quon_check(quon_mutex_release(back_display->buffers_mutex) == QuonStatusOk);
    }
    if((events & BackDisplayEventTearing) && back_display->dirty) {
        // the GUI may fill the other buffer meanwhile: the transfer runs outside the lock
        ssd1320_draw(back_display->send_buffer);
        back_display->dirty = false;
    }
    if(events & BackDisplayEventContrast) {
        ssd1320_set_contrast(back_display_effective_contrast(back_display));
    }
    if(events & BackDisplayEventSave) {
        back_display_settings_save(back_display->brightness_override.load());
    }
}

void back_display_light_sensor_callback(const void* message, void* context) {
    BackDisplaySrv* back_display = static_cast<BackDisplaySrv*>(context);
    const LightSensorEvent* event = static_cast<const LightSensorEvent*>(message);
    if(event->type != LightSensorEventTypeLightLevelChanged) return;
    // The sensor contrast is stored even when a fixed brightness is set; the contrast event
    // applies whichever value back_display_effective_contrast picks, so a later switch to
    // automatic uses the latest light level.
    back_display->sensor_contrast.store(back_display_contrast_from_level(event->light_level));
    quon_event_loop_set_custom_event(back_display->event_loop, BackDisplayEventContrast);
}
