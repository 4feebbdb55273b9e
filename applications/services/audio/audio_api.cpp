// The audio service's client calls: each queues one request; play and get-volume wait for the
// answer.

#include "audio_i.h"

#include <core/check.h>

namespace {

// Waits as long as the eight-entry queue is full. A failed put is a crash, not an error return.
void send(Audio* audio, AudioMessage* message) {
    quon_check(quon_message_queue_put(audio->message_queue, message, QuonWaitForever) == QuonStatusOk);
}

// The lock starts locked and audio_message unlocks it once the message is handled, so the
// message's pointers into the caller's stack stay valid until then.
void send_and_wait(Audio* audio, AudioMessage* message) {
    message->lock = api_lock_alloc_locked();
    send(audio, message);
    api_lock_wait_unlock_and_free(message->lock);
}

} // namespace

extern "C" {

bool audio_play_file(Audio* audio, const char* file_name) {
    quon_check(audio && file_name);
    bool result = false;
    // Value-initialised so that lock and result stay null, which audio_message checks before using
    // them.
    AudioMessage message{};
    message.type = AudioMessageTypePlayFile;
    message.result = &result;
    message.file_name = file_name;
    send_and_wait(audio, &message);
    return result;
}

// Returns before the service has acted on the request.
void audio_stop(Audio* audio) {
    quon_check(audio);
    AudioMessage message{};
    message.type = AudioMessageTypeStop;
    send(audio, &message);
}

void audio_set_volume(Audio* audio, float volume) {
    quon_check(audio);
    // An out-of-range volume crashes here instead of reaching the service.
    quon_check(volume >= 0.0f && volume <= 1.0f);
    AudioMessage message{};
    message.type = AudioMessageTypeSetVolume;
    message.volume = volume;
    send(audio, &message);
}

float audio_get_volume(Audio* audio) {
    quon_check(audio);
    float volume = 0.0f;
    AudioMessage message{};
    message.type = AudioMessageTypeGetVolume;
    message.volume_out = &volume;
    send_and_wait(audio, &message);
    return volume;
}

QuonPubSub* audio_get_pubsub(Audio* audio) {
    quon_check(audio);
    return audio->event_pubsub;
}

} // extern "C"
