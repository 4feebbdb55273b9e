// The "audio" shell command: start <path> plays a file, stop ends playback.

#include "audio.h"

#include <storage.h>

#include <cli/cli.h>
#include <core/record.h>
#include <core/thread.h>

namespace {

void audio_cli_usage() {
    quon_printf("Usage:\r\n");
    quon_printf("audio start <path>\r\n");
    quon_printf("audio stop\r\n");
}

// Reads one path, quoted or not. Checking that it exists first tells a missing file apart from one
// the service failed to play.
void audio_cli_start(Audio* audio, QuonString* args) {
    QuonString* path = quon_string_alloc();
    args_read_probably_quoted_string_and_trim(args, path);
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    const char* file_name = quon_string_get_cstr(path);
    if(!storage_file_exists(storage, file_name)) {
        quon_printf("File %s does not exist\r\n", file_name);
    } else if(!audio_play_file(audio, file_name)) {
        quon_printf("Failed to play file %s\r\n", file_name);
    }
    quon_record_close(RECORD_STORAGE);
    quon_string_free(path);
}

} // namespace

// Output goes through quon_printf, so pipe and context are unused.
extern "C" void audio_cli_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)context;
    QuonString* command = quon_string_alloc();
    // With no words at all, nothing is opened or printed.
    if(args_read_string_and_trim(args, command)) {
        Audio* audio = static_cast<Audio*>(quon_record_open(RECORD_AUDIO));
        if(quon_string_equal_str(command, "start")) {
            audio_cli_start(audio, args);
        } else if(quon_string_equal_str(command, "stop")) {
            audio_stop(audio);
        } else {
            // Echoes the unknown word, then prints the usage lines.
            quon_printf("Invalid command %s\r\n", quon_string_get_cstr(command));
            audio_cli_usage();
        }
        // Closed for every command, the failing ones included.
        quon_record_close(RECORD_AUDIO);
    }
    quon_string_free(command);
}
