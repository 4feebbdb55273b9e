// The "display" shell command: brightness of either display, and showing an image on one.

#include "back_display.h"

#include <front_display.h>
#include <storage.h>

#include <cli/cli.h>
#include <core/record.h>
#include <core/thread.h>

#include <cctype>
#include <cstring>

namespace {

constexpr int kBrightnessAuto = 255;

void display_cli_usage() {
    quon_printf("Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n");
    quon_printf("Actions:\r\n");
    quon_printf("\tshow <path_file> - show image from path_file\r\n");
    quon_printf("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n");
}

// "auto" is 255; a number above 100 (however large) acts as 100. -1 when it is neither.
int display_cli_parse_brightness(const char* text) {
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
    if(!args_read_string_and_trim(args, word)) {
        display_cli_usage();
    } else {
        const int brightness = display_cli_parse_brightness(quon_string_get_cstr(word));
        if(brightness < 0) {
            quon_printf("Error! Unable to parse '%s' as brightness value ", quon_string_get_cstr(word));
        } else if(front) {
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

// Showing needs the GUI's image widget on the display's system layer; this build has no GUI
// yet, so an existing file is reported as one that cannot be shown.
void display_cli_show(QuonString* args) {
    QuonString* path = quon_string_alloc();
    args_read_probably_quoted_string_and_trim(args, path);
    Storage* storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
    const char* file_name = quon_string_get_cstr(path);
    if(!storage_file_exists(storage, file_name)) {
        quon_printf("Error! File not found '%s'", file_name);
    } else {
        quon_printf("Error! Unable to set '%s' as image source", file_name);
    }
    quon_record_close(RECORD_STORAGE);
    quon_string_free(path);
}

} // namespace

extern "C" void back_display_cli_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)context;
    QuonString* display = quon_string_alloc();
    QuonString* action = quon_string_alloc();
    const bool have_words = args_read_string_and_trim(args, display) && args_read_string_and_trim(args, action);
    const bool front = quon_string_equal_str(display, "front");
    const bool back = quon_string_equal_str(display, "back");
    if(!have_words || !(front || back)) {
        display_cli_usage();
    } else if(quon_string_equal_str(action, "brightness")) {
        display_cli_brightness(front, args);
    } else if(quon_string_equal_str(action, "show")) {
        display_cli_show(args);
    } else {
        display_cli_usage();
    }
    quon_string_free(action);
    quon_string_free(display);
}
