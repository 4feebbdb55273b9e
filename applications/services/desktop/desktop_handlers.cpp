// Desktop handlers. Input and loader events arrive in other threads' pubsub callbacks and only
// forward into the desktop's queue and semaphore; every decision runs on the desktop thread.

#include "desktop_i.h"

#include <core/check.h>
#include <core/log.h>

#define TAG "Desktop"

namespace {

Desktop* as_desktop(void* context) {
    return static_cast<Desktop*>(context);
}

void desktop_begin_switch_interaction(Desktop* desktop) {
    QUON_LOG_D(TAG, "Switch interaction started");
    desktop_overlay_show(desktop->overlay);
}

/// Queues a request without waiting; false (and the request is freed) when the queue is full.
bool desktop_queue_request(Desktop* desktop, DesktopStartRequest* request) {
    if(quon_message_queue_put(desktop->start_queue, &request, 0) != QuonStatusOk) {
        desktop_start_request_free(request);
        return false;
    }
    return true;
}

} // namespace

// Input service thread.
void desktop_input_event_callback(const void* message, void* context) {
    Desktop* desktop = as_desktop(context);
    const InputEvent* event = static_cast<const InputEvent*>(message);
    if(desktop->pin_current_app) return;
    if(event->type != InputTypePress) return;
    if(event->key < InputKeyKivo || event->key > InputKeySettings) return;
    const uint8_t position = static_cast<uint8_t>(event->key - InputKeyKivo);
    quon_check(quon_message_queue_put(desktop->input_queue, &position, QuonWaitForever) == QuonStatusOk);
}

// Loader thread.
void desktop_loader_event_callback(const void* message, void* context) {
    Desktop* desktop = as_desktop(context);
    const LoaderEvent* event = static_cast<const LoaderEvent*>(message);
    if(event->type != LoaderEventTypeApplicationStopped) return;
    // Taken means "an application has ended and the desktop has not handled it yet". When it is
    // already taken that end is still pending and one pending end is all the desktop needs; the
    // loader thread must not wait here, as the desktop may be waiting for the loader.
    quon_semaphore_acquire(desktop->exit_semaphore, 0);
}

void desktop_input_queue_callback(QuonEventLoopObject* object, void* context) {
    (void)object;
    Desktop* desktop = as_desktop(context);
    if(!desktop_overlay_show_requested(desktop->overlay)) desktop_begin_switch_interaction(desktop);
    uint8_t position = 0;
    while(quon_message_queue_get(desktop->input_queue, &position, 0) == QuonStatusOk) {
        quon_check(position < InputSwitchPositionMAX);
        desktop->switch_pos = static_cast<InputSwitchPosition>(position);
        QUON_LOG_D(TAG, "Switch position updated");
    }
    // The request follows only once the switch has rested this long.
    quon_event_loop_timer_start(desktop->switch_timer, DESKTOP_SETTLE_MS);
}

void desktop_switch_timer_callback(void* context) {
    Desktop* desktop = as_desktop(context);
    if(!desktop_queue_request(desktop, desktop_start_request_alloc_default(desktop->switch_pos))) {
        QUON_LOG_W(TAG, "Start queue full, switch request dropped");
    }
}

void desktop_start_queue_callback(QuonEventLoopObject* object, void* context) {
    (void)object;
    Desktop* desktop = as_desktop(context);
    DesktopStartRequest* request = nullptr;
    // Only the newest request counts.
    while(quon_message_queue_get(desktop->start_queue, &request, 0) == QuonStatusOk) {
        desktop_start_request_free(desktop->current_request);
        desktop->current_request = request;
    }
    if(!desktop_overlay_show_requested(desktop->overlay)) {
        desktop_begin_switch_interaction(desktop);
        quon_event_loop_timer_start(desktop->start_timer, DESKTOP_SETTLE_MS);
    } else {
        desktop_replace_current_app_now(desktop);
    }
}

void desktop_start_timer_callback(void* context) {
    desktop_replace_current_app_now(as_desktop(context));
}

void desktop_exit_semaphore_callback(QuonEventLoopObject* object, void* context) {
    (void)object;
    Desktop* desktop = as_desktop(context);
    if(!desktop_overlay_show_requested(desktop->overlay)) {
        // The application ended by itself: bring the current one back after a moment.
        desktop_begin_switch_interaction(desktop);
        quon_event_loop_timer_start(desktop->start_timer, DESKTOP_SETTLE_MS);
    } else {
        desktop_replace_current_app_now(desktop);
    }
    quon_semaphore_release(desktop->exit_semaphore);
}

void desktop_replace_current_app_now(Desktop* desktop) {
    desktop_handle_stop_status(desktop, loader_stop(desktop->loader));
}

void desktop_handle_stop_status(Desktop* desktop, LoaderStatus status) {
    switch(status) {
    case LoaderStatusOk:
        // The application was asked to exit; the loader's stopped event continues from here.
        break;
    case LoaderStatusErrorAppNotRunning:
        desktop_start_current_app(desktop);
        // Any later restart brings back the switch position's application.
        desktop_start_request_free(desktop->current_request);
        desktop->current_request = desktop_start_request_alloc_default(desktop->switch_pos);
        break;
    case LoaderStatusErrorInternal: quon_crash("Update app to support signals");
    default: quon_crash("Unexpected loader status");
    }
}

void desktop_start_current_app(Desktop* desktop) {
    DesktopStartRequest* request = desktop->current_request;
    quon_check(request && !quon_string_empty(request->name));
    const char* name = quon_string_get_cstr(request->name);
    const bool has_args = !quon_string_empty(request->args);
    if(has_args) {
        QUON_LOG_D(TAG, "Starting application '%s' with args '%s'", name, quon_string_get_cstr(request->args));
    } else {
        QUON_LOG_D(TAG, "Starting application '%s' with no args", name);
    }
    const LoaderStatus status = loader_start(
        desktop->loader, name, has_args ? quon_string_get_cstr(request->args) : nullptr, desktop->error_message);
    if(status == LoaderStatusOk) {
        QUON_LOG_D(TAG, "Switch interaction finished");
        desktop_overlay_hide(desktop->overlay);
    } else {
        QUON_LOG_D(TAG, "Error starting app: %s", quon_string_get_cstr(desktop->error_message));
        // Shown on screen; the overlay stays until that start succeeds.
        if(!desktop_queue_request(desktop, desktop_start_request_alloc(DESKTOP_MESSAGE_APP,
                                                                       quon_string_get_cstr(desktop->error_message)))) {
            QUON_LOG_E(TAG, "Start queue full, error not shown");
        }
    }
}
