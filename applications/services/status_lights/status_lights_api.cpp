// The client call: commands join the service's queue from any thread.

#include "status_lights_i.h"

#include <core/check.h>

extern "C" void status_lights_send_command(StatusLights* status_lights, const StatusLightsCommand* command) {
    quon_check(status_lights != nullptr && command != nullptr);
    quon_check(command->preset <= StatusLightsPresetRainbowGradient);
    quon_check(quon_message_queue_put(status_lights->queue, command, QuonWaitForever) == QuonStatusOk);
}
