// The "status_lights" shell command: three numbers 0..255, sent as a static colour.

#include "status_lights.h"

#include <cli/cli.h>
#include <core/record.h>
#include <core/thread.h>

namespace {

// Reads one integer from the front of args and trims it off. Values outside 0..255, such as 300 or
// -1, fail before the narrowing cast, and value is written only on success.
bool read_channel(QuonString* args, uint8_t* value) {
    int number = 0;
    if(!args_read_int_and_trim(args, &number) || number < 0 || number > 255) return false;
    *value = static_cast<uint8_t>(number);
    return true;
}

} // namespace

extern "C" void status_lights_cli_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)context;
    StatusLightsCommand command = {StatusLightsPresetStaticColor, 0, 0, 0};
    // The channels are read red, green, blue in the order typed, even though the struct stores
    // blue, green, red. Text left after the third number is also a usage error, so "1 2 3 4" sends
    // nothing.
    if(!read_channel(args, &command.red) || !read_channel(args, &command.green) || !read_channel(args, &command.blue) ||
       quon_string_size(args) != 0) {
        quon_printf("Usage:\r\n");
        quon_printf("status_lights <0-255> <0-255> <0-255>\r\n");
        return;
    }
    StatusLights* status_lights = static_cast<StatusLights*>(quon_record_open(RECORD_STATUS_LIGHTS));
    status_lights_send_command(status_lights, &command);
    quon_record_close(RECORD_STATUS_LIGHTS);
}
