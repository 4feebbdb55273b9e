// Calls for other threads: they only queue or set a flag.

#include "desktop_i.h"

#include <core/check.h>

extern "C" bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    quon_check(desktop);
    quon_check(name);
    DesktopStartRequest* request = desktop_start_request_alloc(name, args);
    // The put never waits; the queue holds only the pointer, so ownership passes on success and a
    // full queue (three requests) leaves the request for this call to free.
    if(quon_message_queue_put(desktop->start_queue, &request, 0) != QuonStatusOk) {
        desktop_start_request_free(request);
        return false;
    }
    return true;
}

extern "C" void desktop_pin_current_app(Desktop* desktop, bool pin) {
    quon_check(desktop);
    // Atomic store, read on the input thread.
    desktop->pin_current_app = pin;
}
