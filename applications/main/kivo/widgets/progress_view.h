#pragma once

// ProgressView: the front display between intervals of an Interval run: "DONE", a tick and
// "done/total" above a bar of the completed work intervals that grows into place, with the next
// interval's slot blinking while intervals remain. Calls need the GUI lock.

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressView ProgressView;

ProgressView* progress_view_alloc(Widget* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);

/// `done` greater than `total` is a programming error.
void progress_view_set_progress(ProgressView* view, uint32_t done, uint32_t total);

#ifdef __cplusplus
}
#endif
