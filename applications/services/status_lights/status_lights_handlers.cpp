// Commands from the queue to the co-processor, one link message each.

#include "status_lights_i.h"

#include <intercom_frame.h>

#include <core/check.h>

void status_lights_handle_queue(QuonEventLoopObject* object, void* context) {
    (void)object;
    StatusLights* status_lights = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    // The loop calls this only when the queue has input, so a get with no wait must succeed.
    quon_check(quon_message_queue_get(status_lights->queue, &command, 0) == QuonStatusOk);
    // The four command bytes go out unchanged as one message, and a short send stops on the check.
    const size_t sent =
        intercom_tx(status_lights->intercom, IntercomChannelStatusLights, &command, sizeof(command), QuonWaitForever);
    quon_check(sent == sizeof(command));
}
