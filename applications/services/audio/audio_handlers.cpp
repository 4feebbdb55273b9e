// The service thread's work: requests from the queue, and the refill of each half the SAI has
// played.

#include "audio_i.h"

#include <ns4168/ns4168.h>

#include <quon_hal_gpio.h>

#include <core/check.h>
#include <core/log.h>

#include <cstring>

#define TAG "Audio"

namespace {

void output_start() {
    // the amplifier settles before the first sample reaches it
    ns4168_power_on(&gpio_amp_enable, Ns4168Hpf_65Hz);
    quon_hal_sai_start();
}

void output_stop(Audio* audio) {
    quon_hal_sai_stop();
    ns4168_power_off(&gpio_amp_enable);
    audio->halves_done.store(0);
}

} // namespace

bool audio_refill(Audio* audio, AudioBufferIndex part) {
    quon_check(part >= AudioBufferIndexPing && part <= AudioBufferIndexBoth);
    int16_t* start = audio->buffer + (part == AudioBufferIndexPong ? AUDIO_HALF_SAMPLES : 0);
    const size_t capacity = part == AudioBufferIndexBoth ? AUDIO_BUFFER_SAMPLES : AUDIO_HALF_SAMPLES;
    const size_t bytes = storage_file_read(audio->file, start, capacity * sizeof(int16_t));
    const FS_Error error = storage_file_get_error(audio->file);
    if(error != FSE_OK) {
        // the card went away or the file system failed: what arrived still plays, then it stops
        QUON_LOG_E(TAG, "Failed to read file %s: %s", quon_string_get_cstr(audio->file_name),
                   storage_error_get_desc(error));
    }
    if(bytes % 2 != 0 && !audio->odd_length_reported) {
        audio->odd_length_reported = true;
        QUON_LOG_W(TAG, "File %s ends in half a sample: its last byte is not played",
                   quon_string_get_cstr(audio->file_name));
    }
    const size_t samples = bytes / 2;
    if(samples == 0) return false;
    audio_volume_apply(start, samples, audio->volume);
    std::memset(start + samples, 0, (capacity - samples) * sizeof(int16_t));
    return true;
}

bool audio_handle_play(Audio* audio, const char* file_name) {
    output_stop(audio);
    audio->should_stop = false;
    if(storage_file_is_open(audio->file) && !storage_file_close(audio->file)) {
        QUON_LOG_E(TAG, "Failed to close file: %s", quon_string_get_cstr(audio->file_name));
        return false;
    }
    quon_string_set_str(audio->file_name, file_name);
    audio->odd_length_reported = false;
    if(!storage_file_open(audio->file, file_name, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(audio->file);
        QUON_LOG_E(TAG, "Failed to open file: %s", file_name);
        return false;
    }
    if(!audio_refill(audio, AudioBufferIndexBoth)) {
        // an empty file: let go of it, so writers of that path are not held up
        storage_file_close(audio->file);
        QUON_LOG_E(TAG, "Failed to load file data: %s", file_name);
        return false;
    }
    output_start();
    return true;
}

void audio_handle_stop(Audio* audio) {
    audio->should_stop = true;
}

void audio_handle_set_volume(Audio* audio, float volume) {
    audio->volume = volume;
    if(!audio_volume_save(volume)) QUON_LOG_E(TAG, "Failed to save volume to %s", AUDIO_VOLUME_FILE);
    AudioEvent event = {AudioEventVolumeUpdate};
    quon_pubsub_publish(audio->event_pubsub, &event);
}

void audio_halves_done(Audio* audio, uint32_t halves) {
    if(halves == 0) return; // a wake-up left from an output that has been stopped since
    if(audio->should_stop) {
        output_stop(audio);
        if(storage_file_is_open(audio->file)) storage_file_close(audio->file);
        return;
    }
    uint32_t part = halves;
    if(halves == AudioBufferIndexBoth) {
        // Both halves played before this thread got to refill one: the SAI is replaying the
        // older one. Refill the one played last, which comes next; the sound skips, but goes on.
        part = audio->last_half_done.load();
        QUON_LOG_W(TAG, "Buffer underrun while playing %s", quon_string_get_cstr(audio->file_name));
    }
    if(!audio_refill(audio, static_cast<AudioBufferIndex>(part))) audio->should_stop = true;
}

void audio_message(QuonEventLoopObject* object, void* context) {
    Audio* audio = static_cast<Audio*>(context);
    AudioMessage message;
    quon_check(quon_message_queue_get(static_cast<QuonMessageQueue*>(object), &message, 0) == QuonStatusOk);
    bool result = true;
    switch(message.type) {
    case AudioMessageTypePlayFile: result = audio_handle_play(audio, message.file_name); break;
    case AudioMessageTypeStop: audio_handle_stop(audio); break;
    case AudioMessageTypeSetVolume: audio_handle_set_volume(audio, message.volume); break;
    case AudioMessageTypeGetVolume: *message.volume_out = audio->volume; break;
    default: quon_crash("Unknown audio message");
    }
    if(message.result) *message.result = result;
    if(message.lock) api_lock_unlock(message.lock);
}
