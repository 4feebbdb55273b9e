// The status lights service: its objects, the record and the loop.

#include "status_lights_i.h"

#include <core/check.h>
#include <core/record.h>

StatusLights* status_lights_alloc(void) {
    // Value-initialised, so every pointer stays null until it is set below.
    StatusLights* status_lights = new StatusLights{};
    status_lights->event_loop = quon_event_loop_alloc();
    status_lights->queue = quon_message_queue_alloc(STATUS_LIGHTS_QUEUE_SIZE, sizeof(StatusLightsCommand));
    status_lights->intercom = static_cast<Intercom*>(quon_record_open(RECORD_INTERCOM));
    // The subscription comes last because the handler receives this object as context, so the
    // queue and the intercom must already exist.
    quon_event_loop_subscribe_message_queue(status_lights->event_loop, status_lights->queue, QuonEventLoopEventIn,
                                            status_lights_handle_queue, status_lights);
    return status_lights;
}

void status_lights_free(StatusLights* status_lights) {
    quon_check(status_lights != nullptr);
    // The subscription is removed before the loop and the queue are freed, and closing the
    // intercom record balances the open in status_lights_alloc.
    quon_event_loop_unsubscribe(status_lights->event_loop, status_lights->queue);
    quon_event_loop_free(status_lights->event_loop);
    quon_message_queue_free(status_lights->queue);
    quon_record_close(RECORD_INTERCOM);
    delete status_lights;
}

extern "C" int32_t status_lights_srv(void* context) {
    (void)context;
    StatusLights* status_lights = status_lights_alloc();
    // The record is published only after allocation, so a client always finds the queue. Up to
    // eight commands can wait there before the loop runs.
    quon_record_create(RECORD_STATUS_LIGHTS, status_lights);
    quon_event_loop_run(status_lights->event_loop);
    quon_crash("StatusLightsSrv loop ended");
}
