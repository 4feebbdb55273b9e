#pragma once

// The StatusLights object and the steps shared by the service's source files and its tests.

#include "status_lights.h"

#include <intercom.h>

#include <core/event_loop.h>
#include <core/message_queue.h>

#define STATUS_LIGHTS_QUEUE_SIZE (8U)

static_assert(sizeof(StatusLightsCommand) == 4, "four bytes on the link");

struct StatusLights {
    QuonEventLoop* event_loop;
    QuonMessageQueue* queue; // StatusLightsCommand
    Intercom* intercom;
};

/// Objects and the queue subscription; opens record "intercom".
StatusLights* status_lights_alloc(void);
/// Frees what status_lights_alloc made (tests; the service never ends). The loop must not run.
void status_lights_free(StatusLights* status_lights);
/// The queue callback: sends one command on the status-lights channel.
void status_lights_handle_queue(QuonEventLoopObject* object, void* context);
