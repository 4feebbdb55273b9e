// The "display" shell command: brightness of either display, and showing an image on one.

#include "back_display.h"

#include <front_display.h>
#include <gui.h>
#include <modules/image.h>
#include <storage.h>

#include <cli/cli.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>

#include <cctype>
#include <cstring>

namespace {

// Sent as the brightness byte to both displays' set calls; for the back display it is the same
// value as BACK_DISPLAY_BRIGHTNESS_AUTO.
constexpr int kBrightnessAuto = 255;
// How often the show loop checks for Ctrl+C or a broken pipe while the image is up.
constexpr uint32_t kShowPollMs = 50;

void display_cli_usage() {
    quon_printf("Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n");
    quon_printf("Actions:\r\n");
    quon_printf("\tshow <path_file> - show image from path_file\r\n");
    quon_printf("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n");
}

// "auto" is 255; a number above 100 (however large) acts as 100. -1 when it is neither.
int display_cli_parse_brightness(const char* text) {
    // Traces: "0042" builds 0, 0, 4, 42 and returns 42; "150" reaches 150, is held at 101 and
    // returns 100; "12a" and "" return -1; "-5" fails at its sign.
    if(std::strcmp(text, "auto") == 0) return kBrightnessAuto;
    if(*text == '\0') return -1;
    unsigned value = 0;
    for(const char* c = text; *c != '\0'; c++) {
        if(!std::isdigit(static_cast<unsigned char>(*c))) return -1;
        value = value * 10 + static_cast<unsigned>(*c - '0');
        if(value > 100) value = 101; // keeps long digit strings from overflowing
    }
    return value > 100 ? 100 : static_cast<int>(value);
}

void display_cli_brightness(bool front, QuonString* args) {
    QuonString* word = quon_string_alloc();
    // A missing value prints usage and changes nothing.
    if(!args_read_string_and_trim(args, word)) {
        display_cli_usage();
    } else {
        const int brightness = display_cli_parse_brightness(quon_string_get_cstr(word));
        if(brightness < 0) {
            quon_printf("Error! Unable to parse '%s' as brightness value ", quon_string_get_cstr(word));
        } else if(front) {
            // The record is opened only for this one call and closed right after, so the command
            // holds no display service between calls.
            FrontDisplaySrv* display = static_cast<FrontDisplaySrv*>(quon_record_open(RECORD_FRONT_DISPLAY));
            front_display_set_brightness(display, static_cast<uint8_t>(brightness));
            quon_record_close(RECORD_FRONT_DISPLAY);
        } else {
            BackDisplaySrv* display = static_cast<BackDisplaySrv*>(quon_record_open(RECORD_BACK_DISPLAY));
            back_display_set_brightness(display, static_cast<uint8_t>(brightness));
            quon_record_close(RECORD_BACK_DISPLAY);
        }
    }
    quon_string_free(word);
}

// The image sits on the display's System layer, above every application, until Ctrl+C or the
// end of the session.
void display_cli_show(PipeSide* pipe, bool front, QuonString* args) {
    QuonString* path = quon_string_alloc();
    // The path may be quoted, so a path with spaces reaches the storage check whole.
    args_read_probably_quoted_string_and_trim(args, path);
    const char* file_name = quon_string_get_cstr(path);
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    // The storage record is closed before any GUI work; only the existence check needs it.
    const bool exists = storage_file_exists(storage, file_name);
    quon_record_close(RECORD_STORAGE);
    if(!exists) {
        quon_printf("Error! File not found '%s'", file_name);
        quon_string_free(path);
        return;
    }

    Gui* gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    const GuiDisplayId display = front ? GuiDisplayIdFront : GuiDisplayIdBack;
    // The widget is created and its source set under the GUI lock; the lock is released before
    // waiting, so the GUI keeps drawing while the image is shown.
    gui_lock(gui);
    Image* image = image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
    const bool loaded = image_set_source(image, file_name);
    gui_unlock(gui);

    if(loaded) {
        while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) quon_delay_ms(kShowPollMs);
    } else {
        quon_printf("Error! Unable to set '%s' as image source", file_name);
    }

    // The image is freed under the lock on both paths, including when its source could not be set.
    gui_lock(gui);
    image_free(image);
    gui_unlock(gui);
    quon_record_close(RECORD_GUI);
    quon_string_free(path);
}

} // namespace

extern "C" void back_display_cli_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)context;
    QuonString* display = quon_string_alloc();
    QuonString* action = quon_string_alloc();
    // Short-circuit: the action is read only if the display word was. Both words are required
    // before anything runs.
    const bool have_words = args_read_string_and_trim(args, display) && args_read_string_and_trim(args, action);
    const bool front = quon_string_equal_str(display, "front");
    const bool back = quon_string_equal_str(display, "back");
    if(!have_words || !(front || back)) {
        display_cli_usage();
    } else if(quon_string_equal_str(action, "brightness")) {
        // front is false here only when the word was "back", since any other word was rejected
        // above.
        display_cli_brightness(front, args);
    } else if(quon_string_equal_str(action, "show")) {
        display_cli_show(pipe, front, args);
    } else {
        display_cli_usage();
    }
    quon_string_free(action);
    quon_string_free(display);
}
