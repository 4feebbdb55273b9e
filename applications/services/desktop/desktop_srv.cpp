// The desktop thread: objects, subscriptions, the first start and the loop.

#include "desktop_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

// Builds the desktop's state, reads the switch position and wires its two message queues, the exit
// semaphore and two pubsubs into one event loop whose callbacks carry all later work. It then
// makes the start request for the switch position, starts it at once unless the loader is locked,
// and publishes the desktop as a record before running the loop. The loop is never meant to
// return, so its ending stops the system.
#define TAG "Desktop"

// Indexed by InputSwitchPosition, so entries must stay in the enum's order; a nullptr argument
// becomes an empty string in the request.
const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX] = {
    {"kivo", nullptr},      // InputSwitchPositionKivo
    {"dummy", "Status"},    // InputSwitchPositionStatus
    {"dummy", "Off"},       // InputSwitchPositionOff
    {"apps_menu", nullptr}, // InputSwitchPositionApps
    {"dummy", "Settings"},  // InputSwitchPositionSettings
};

// The name is required. Null args are stored as an empty string, so every request holds two
// strings. The caller owns the result and releases it with desktop_start_request_free.
DesktopStartRequest* desktop_start_request_alloc(const char* name, const char* args) {
    quon_check(name);
    DesktopStartRequest* request = new DesktopStartRequest;
    request->name = quon_string_alloc_set_str(name);
    request->args = quon_string_alloc_set_str(args ? args : "");
    return request;
}

// Null is accepted and does nothing, so callers may free an empty slot without checking.
void desktop_start_request_free(DesktopStartRequest* request) {
    if(!request) return;
    quon_string_free(request->name);
    quon_string_free(request->args);
    delete request;
}

// The position is checked before it indexes the table; for example, InputSwitchPositionOff gives
// name "dummy" with args "Off".
DesktopStartRequest* desktop_start_request_alloc_default(InputSwitchPosition position) {
    quon_check(position < InputSwitchPositionMAX);
    return desktop_start_request_alloc(desktop_default_apps[position].name, desktop_default_apps[position].args);
}

namespace {

// The event loop is created first because both timers are bound to it.
Desktop* desktop_alloc() {
    Desktop* desktop = new Desktop{};
    desktop->event_loop = quon_event_loop_alloc();
    // Binary and available: the loader's stopped event takes it, the desktop loop gives it back.
    desktop->exit_semaphore = quon_semaphore_alloc(1, 1);
    // One byte per entry.
    desktop->input_queue = quon_message_queue_alloc(DESKTOP_INPUT_QUEUE_SIZE, sizeof(uint8_t));
    // Entries are request pointers, so ownership of each request passes through the queue.
    desktop->start_queue = quon_message_queue_alloc(DESKTOP_START_QUEUE_SIZE, sizeof(DesktopStartRequest*));
    desktop->switch_timer = quon_event_loop_timer_alloc(desktop->event_loop, desktop_switch_timer_callback,
                                                        QuonEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = quon_event_loop_timer_alloc(desktop->event_loop, desktop_start_timer_callback,
                                                       QuonEventLoopTimerTypeOnce, desktop);
    desktop->error_message = quon_string_alloc();
    desktop->loader = static_cast<Loader*>(quon_record_open(RECORD_LOADER));
    Gui* gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    desktop->overlay = desktop_overlay_alloc(gui);
    desktop->input = static_cast<Input*>(quon_record_open(RECORD_INPUT));
    desktop->input_events = static_cast<QuonPubSub*>(quon_record_open(RECORD_INPUT_EVENTS));
    desktop->pin_current_app = false;
    return desktop;
}

} // namespace

extern "C" int32_t desktop_srv(void* context) {
    (void)context;
    Desktop* desktop = desktop_alloc();

    const InputAbsoluteState state = input_get_absolute_state(desktop->input);
    // An out-of-range reading falls back to Kivo, so the table lookup below never fails its check.
    desktop->switch_pos = state.switch_position < InputSwitchPositionMAX
                              ? static_cast<InputSwitchPosition>(state.switch_position)
                              : InputSwitchPositionKivo;

    // All level-triggered: a callback that leaves data behind runs again.
    quon_event_loop_subscribe_message_queue(desktop->event_loop, desktop->input_queue, QuonEventLoopEventIn,
                                            desktop_input_queue_callback, desktop);
    quon_event_loop_subscribe_message_queue(desktop->event_loop, desktop->start_queue, QuonEventLoopEventIn,
                                            desktop_start_queue_callback, desktop);
    // Ready for Out while the semaphore is taken, that is while an application's end is unhandled.
    quon_event_loop_subscribe_semaphore(desktop->event_loop, desktop->exit_semaphore, QuonEventLoopEventOut,
                                        desktop_exit_semaphore_callback, desktop);
    quon_pubsub_subscribe(loader_get_pubsub(desktop->loader), desktop_loader_event_callback, desktop);
    quon_pubsub_subscribe(desktop->input_events, desktop_input_event_callback, desktop);

    desktop->current_request = desktop_start_request_alloc_default(desktop->switch_pos);
    // While the loader is locked, the request stays in current_request and no application is
    // started here.
    if(!loader_is_locked(desktop->loader)) desktop_start_current_app(desktop);

    // The record appears only after every subscription and the first start are in place.
    quon_record_create(RECORD_DESKTOP, desktop);
    QUON_LOG_D(TAG, "Started, switch at %d", desktop->switch_pos);
    quon_event_loop_run(desktop->event_loop);
    // The function never returns its int32_t.
    quon_crash("Desktop loop ended");
}
