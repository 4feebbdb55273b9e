#pragma once

// The Audio object, its requests and the steps shared by the service's source files (and its
// tests, which drive the steps directly on a virtual board).

#include "audio.h"

#include <storage.h>

#include <quon_hal_sai.h>

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The ping-pong buffer: the SAI drains it in a circle, the service refills the half just played.
#define AUDIO_BUFFER_SAMPLES (4096U)
#define AUDIO_HALF_SAMPLES (AUDIO_BUFFER_SAMPLES / 2U)
#define AUDIO_MESSAGE_QUEUE_SIZE (8U)

#define AUDIO_VOLUME_FILE "/data/audio.json"
#define AUDIO_VOLUME_KEY "volume"
#define AUDIO_VOLUME_DEFAULT (1.0f)

typedef enum {
    AudioBufferIndexPing = 1,
    AudioBufferIndexPong = 2,
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

typedef enum {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
} AudioMessageType;

/// Copied into the queue by value: stop and set-volume do not wait, so nothing in them may point
/// at the sender's stack. Play and get-volume wait on `lock`, so their pointers stay valid.
typedef struct {
    AudioMessageType type;
    QuonEventFlag* lock; // set (bit 0) once handled; null for stop and set-volume
    bool* result;        // reply of play; null otherwise
    union {
        const char* file_name; // play
        float volume;          // set-volume
        float* volume_out;     // get-volume
    };
} AudioMessage;

struct Audio {
    QuonEventLoop* event_loop;
    QuonMessageQueue* message_queue;
    Storage* storage;
    File* file; // one handle, reused for every playback
    QuonPubSub* event_pubsub;
    int16_t buffer[AUDIO_BUFFER_SAMPLES]; // ping: 0..2047, pong: 2048..4095
    float volume;
    bool should_stop;
    // Halves the SAI finished and the service has not refilled yet (AudioBufferIndex bits). The
    // interrupt adds to it and wakes the loop; a (re)start empties it, so a wake-up left over
    // from the output that was stopped refills nothing.
    std::atomic<uint32_t> halves_done;
    std::atomic<uint32_t> last_half_done; // the half finished most recently
    QuonString* file_name;                // the file playing, for log lines
    bool odd_length_reported;
};

/// Start-up steps 1 to 3 without the record and the loop: objects, storage handle, the volume
/// from the volume file, the buffer and callback handed to the SAI. From a thread whose "/data"
/// is the audio service's folder.
Audio* audio_alloc(void);
/// Stops the output and frees everything audio_alloc made (tests; the service never ends).
void audio_free(Audio* audio);

/// SAI callback (interrupt context): records the finished half and raises loop bit 1 << event.
void audio_sai_callback(QuonHalSaiEvent event, void* context);
/// Loop custom-event callback: takes the finished halves and hands them to audio_halves_done.
void audio_custom_event(uint32_t events, void* context);
/// The loop's queue callback: handles one AudioMessage and answers it.
void audio_message(QuonEventLoopObject* object, void* context);

/// Handlers (audio_handlers.cpp), on the service thread.
bool audio_handle_play(Audio* audio, const char* file_name);
void audio_handle_stop(Audio* audio);
void audio_handle_set_volume(Audio* audio, float volume);
/// What to do when the SAI has finished `halves` (AudioBufferIndex bits): stop when asked to,
/// else refill the half just played, and ask for a stop when the file has no more data.
void audio_halves_done(Audio* audio, uint32_t halves);
/// Reads up to the part's size from the file, scales it by the volume and fills the rest of
/// the part with silence. False when nothing could be read (the part is left as it was).
bool audio_refill(Audio* audio, AudioBufferIndex part);

/// Volume (audio_volume.cpp). Scales `count` samples in place: sample × volume to the nearest
/// integer (halves away from zero) below 1.0, unchanged at 1.0.
void audio_volume_apply(int16_t* samples, size_t count, float volume);
/// The saved volume: the number under "volume" in the volume file. A missing or unreadable file
/// or key, or a value that is not a number in [0, 1], gives 1.0 (logged, and written back).
float audio_volume_load(void);
/// Saves `volume` to the volume file; false when it could not be written.
bool audio_volume_save(float volume);
