#pragma once

// Audio service: plays one ".snd" file at a time through the speaker (raw PCM, signed 16-bit
// little-endian, mono, 44100 samples per second, no header) and keeps the master volume, which
// survives restarts in the service's "/data/audio.json". Record "audio" holds the Audio object.

#include <containers/pipe.h>
#include <core/pubsub.h>
#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_AUDIO "audio"

typedef struct Audio Audio;

typedef enum {
    AudioEventVolumeUpdate = 0,
} AudioEventType;

typedef struct {
    AudioEventType type;
} AudioEvent;

/// Service entry ("AudioSrv"): never returns.
int32_t audio_srv(void* context);

/// Cuts any playback and starts `file_name` from its beginning. Waits for the service; true when
/// the file opened, its first data loaded and the output started.
bool audio_play_file(Audio* audio, const char* file_name);
/// Ends playback at the next half-buffer boundary. Returns once the request is queued.
void audio_stop(Audio* audio);
/// `volume` in [0, 1] (anything else is a programming error). The service applies it from the
/// next buffer refill, saves it and publishes AudioEventVolumeUpdate. Returns once queued.
void audio_set_volume(Audio* audio, float volume);
/// Waits for the service.
float audio_get_volume(Audio* audio);
/// AudioEvent broadcasts, delivered in the audio service's thread.
QuonPubSub* audio_get_pubsub(Audio* audio);

/// The "audio" shell command: start <path> | stop.
void audio_cli_command(PipeSide* pipe, QuonString* args, void* context);

#ifdef __cplusplus
}
#endif
