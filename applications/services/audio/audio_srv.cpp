// The audio service: its objects, the SAI's interrupt callback, the record and the loop.

#include "audio_i.h"

#include <ns4168/ns4168.h>

#include <quon_hal_gpio.h>

#include <core/check.h>
#include <core/record.h>

#include <new>

Audio* audio_alloc(void) {
    // Value-initialised: the buffer is silent, should_stop is false and no halves are pending.
    Audio* audio = new Audio{};
    audio->event_loop = quon_event_loop_alloc();
    audio->message_queue = quon_message_queue_alloc(AUDIO_MESSAGE_QUEUE_SIZE, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    audio->file_name = quon_string_alloc();
    audio->volume = audio_volume_load();

    quon_event_loop_subscribe_message_queue(audio->event_loop, audio->message_queue, QuonEventLoopEventIn,
                                            audio_message, audio);
    quon_event_loop_set_custom_event_callback(audio->event_loop, audio_custom_event, audio);

    // The SAI gets the whole 4096-sample buffer and calls back as each half finishes.
    quon_hal_sai_set_buffer(audio->buffer, AUDIO_BUFFER_SAMPLES);
    quon_hal_sai_set_callback(audio_sai_callback, audio);
    audio->event_pubsub = quon_pubsub_alloc();
    return audio;
}

// The SAI and the amplifier stop before the callback is cleared, and the queue is unsubscribed
// before the loop is freed.
void audio_free(Audio* audio) {
    quon_check(audio);
    quon_hal_sai_stop();
    ns4168_power_off(&gpio_amp_enable);
    quon_hal_sai_set_callback(nullptr, nullptr);
    quon_pubsub_free(audio->event_pubsub);
    quon_event_loop_unsubscribe(audio->event_loop, audio->message_queue);
    quon_event_loop_free(audio->event_loop);
    quon_message_queue_free(audio->message_queue);
    storage_file_free(audio->file);
    quon_record_close(RECORD_STORAGE);
    quon_string_free(audio->file_name);
    delete audio;
}

void audio_sai_callback(QuonHalSaiEvent event, void* context) {
    Audio* audio = static_cast<Audio*>(context);
    // half transfer: ping played (bit value 1); transfer complete: pong played (bit value 2)
    const uint32_t half = 1U << event;
    // Stored before the bit is added, so a wake-up that finds both halves pending also finds which
    // one ended last.
    audio->last_half_done.store(half);
    audio->halves_done.fetch_or(half);
    // Wakes the loop; the halves themselves are read from halves_done, not from this bit.
    quon_event_loop_set_custom_event(audio->event_loop, half);
}

void audio_custom_event(uint32_t events, void* context) {
    (void)events; // the same bits, also kept in halves_done, which a restart empties
    Audio* audio = static_cast<Audio*>(context);
    // exchange takes every pending half at once and leaves 0, so halves added later wait for the
    // next wake-up. After a stop has emptied it, 0 is passed and nothing is refilled.
    audio_halves_done(audio, audio->halves_done.exchange(0));
}

extern "C" int32_t audio_srv(void* context) {
    (void)context;
    Audio* audio = audio_alloc();
    // The record appears only once the object is fully set up; the loop then runs for ever.
    quon_record_create(RECORD_AUDIO, audio);
    quon_event_loop_run(audio->event_loop);
    quon_crash("AudioSrv loop ended");
}
