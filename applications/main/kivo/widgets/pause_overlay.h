#pragma once

// PauseOverlay: covers the running timer while it is paused: a blurred, dimmed copy of the
// front picture, a blinking pause icon with "PAUSED" sliding into place, and a flash played once
// with additive blending. Hidden at creation. Calls need the GUI lock.

#include <widget.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PauseOverlay PauseOverlay;

PauseOverlay* pause_overlay_alloc(Widget* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);

/// true: freezes the current picture under the overlay and shows it; false: fades it out.
void pause_overlay_show(PauseOverlay* overlay, bool show);

#ifdef __cplusplus
}
#endif
