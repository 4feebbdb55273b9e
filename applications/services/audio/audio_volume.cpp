// The master volume: scaling the samples, and the volume file in the service's data folder.

#include "audio_i.h"

#include <toolbox/json_config.h>

#include <core/log.h>
#include <core/record.h>

#include <cmath>

#define TAG "Audio"

void audio_volume_apply(int16_t* samples, size_t count, float volume) {
    if(volume >= 1.0f) return; // full volume passes the file's samples unchanged
    for(size_t i = 0; i < count; i++) {
        // |sample × volume| ≤ 32768 for a volume in [0, 1], so the result fits
        samples[i] = static_cast<int16_t>(std::lroundf(static_cast<float>(samples[i]) * volume));
    }
}

float audio_volume_load(void) {
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    FileInfo info{};
    // an empty file is a fresh one; text that does not parse is worth a word in the log
    const bool has_text = storage_common_stat(storage, AUDIO_VOLUME_FILE, &info) == FSE_OK && info.size > 0;
    quon_record_close(RECORD_STORAGE);

    float volume = AUDIO_VOLUME_DEFAULT;
    float fallback = AUDIO_VOLUME_DEFAULT;
    JsonConfig* config = json_config_alloc();
    const JsonConfigStatus opened = json_config_open(config, AUDIO_VOLUME_FILE);
    if(opened == JsonConfigStatusError) {
        QUON_LOG_W(TAG, "Cannot read %s, volume %.2f", AUDIO_VOLUME_FILE, static_cast<double>(volume));
    } else {
        if(opened == JsonConfigStatusMissing && has_text) {
            QUON_LOG_W(TAG, "%s is not a JSON object, volume reset to %.2f", AUDIO_VOLUME_FILE,
                       static_cast<double>(fallback));
        }
        const JsonConfigStatus read = json_config_read_number(config, AUDIO_VOLUME_KEY, &volume, &fallback);
        if(read == JsonConfigStatusMissing && opened == JsonConfigStatusOk) {
            QUON_LOG_W(TAG, "No volume number in %s, volume reset to %.2f", AUDIO_VOLUME_FILE,
                       static_cast<double>(fallback));
        }
        if(read == JsonConfigStatusOk && !(volume >= 0.0f && volume <= 1.0f)) {
            QUON_LOG_W(TAG, "Volume %g in %s is outside 0..1, volume reset to %.2f", static_cast<double>(volume),
                       AUDIO_VOLUME_FILE, static_cast<double>(fallback));
            volume = fallback;
            json_config_write_number(config, AUDIO_VOLUME_KEY, fallback);
        }
    }
    if(json_config_free(config) == JsonConfigStatusError) {
        QUON_LOG_W(TAG, "Cannot write %s", AUDIO_VOLUME_FILE);
    }
    return volume;
}

bool audio_volume_save(float volume) {
    return json_config_write_single_number(AUDIO_VOLUME_FILE, AUDIO_VOLUME_KEY, volume) == JsonConfigStatusOk;
}
