#pragma once

// Desktop internals: the object, the switch table and the handlers run on the desktop thread.

#include "desktop.h"

#include <gui.h>
#include <input.h>
#include <loader.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/semaphore.h>
#include <core/string.h>

#include <atomic>

/// Both timers: the switch must rest this long, and a request waits this long before it stops
/// the running application.
#define DESKTOP_SETTLE_MS 300U
#define DESKTOP_INPUT_QUEUE_SIZE 8U
#define DESKTOP_START_QUEUE_SIZE 3U
#define DESKTOP_MESSAGE_APP "message"

typedef struct {
    const char* name;
    const char* args; // null: none
} DesktopDefaultApp;

/// The application of each switch position, indexed by InputSwitchPosition.
extern const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX];

typedef struct {
    QuonString* name;
    QuonString* args; // empty: none
} DesktopStartRequest;

/// The front display's dimmer: a black full-size widget on the System layer, transparent at rest.
typedef struct {
    Gui* gui;
    Widget* dimmer;
    bool show_requested;
    /// The dimmer's background opacity as last set by its animation (GUI thread, under the lock).
    int32_t opacity;
} DesktopOverlay;

struct Desktop {
    QuonEventLoop* event_loop;
    QuonSemaphore* exit_semaphore;
    QuonMessageQueue* input_queue;
    QuonMessageQueue* start_queue;
    QuonEventLoopTimer* switch_timer;
    QuonEventLoopTimer* start_timer;
    QuonString* error_message;
    Loader* loader;
    DesktopOverlay* overlay;
    DesktopStartRequest* current_request;
    InputSwitchPosition switch_pos;
    std::atomic<bool> pin_current_app;
    Input* input;
    QuonPubSub* input_events;
};

DesktopStartRequest* desktop_start_request_alloc(const char* name, const char* args);
void desktop_start_request_free(DesktopStartRequest* request);
/// A request for the switch table row of `position`.
DesktopStartRequest* desktop_start_request_alloc_default(InputSwitchPosition position);

// Overlay (any thread; each takes the GUI lock).
DesktopOverlay* desktop_overlay_alloc(Gui* gui);
void desktop_overlay_free(DesktopOverlay* overlay);
void desktop_overlay_show(DesktopOverlay* overlay);
void desktop_overlay_hide(DesktopOverlay* overlay);
bool desktop_overlay_show_requested(DesktopOverlay* overlay);

// Handlers (desktop thread).
void desktop_input_event_callback(const void* message, void* context);
void desktop_loader_event_callback(const void* message, void* context);
void desktop_input_queue_callback(QuonEventLoopObject* object, void* context);
void desktop_start_queue_callback(QuonEventLoopObject* object, void* context);
void desktop_exit_semaphore_callback(QuonEventLoopObject* object, void* context);
void desktop_switch_timer_callback(void* context);
void desktop_start_timer_callback(void* context);
/// Asks the loader to stop the running application and acts on its answer.
void desktop_replace_current_app_now(Desktop* desktop);
/// What the desktop does with the loader's answer to a stop request.
void desktop_handle_stop_status(Desktop* desktop, LoaderStatus status);
/// Starts current_request through the loader; a failure queues the message screen.
void desktop_start_current_app(Desktop* desktop);
