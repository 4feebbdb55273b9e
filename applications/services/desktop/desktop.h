#pragma once

// Desktop service: keeps the application of the slide switch's position running, replaces it
// when the switch moves (after the switch has rested for 300 ms) and restarts it when it ends.
// Every other request to show an application (applications menu, shell, HTTP) goes through the
// same queue, so only the desktop decides when the loader stops and starts applications.
// Record "desktop" holds the Desktop object.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

/// Service entry ("DesktopSrv"): never returns.
int32_t desktop_srv(void* context);

/// Asks the desktop to replace the running application with `name` (required) started with
/// `args` (null or empty: none). Any thread; only queues the request. False (and the request is
/// dropped) when three requests already wait.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);

/// While pinned, switch movements are ignored. Any thread.
void desktop_pin_current_app(Desktop* desktop, bool pin);

#ifdef __cplusplus
}
#endif
