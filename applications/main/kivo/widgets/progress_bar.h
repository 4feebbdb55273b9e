#pragma once

// ProgressBar: the front display's one-pixel progress row. A box in the preset's trough colour
// (black before a preset is set) with the preset's bar animation sliding in from the left as the
// interval proceeds. Default size 71 x 1. Calls need the GUI lock.

#include <widget.h>

#include <kivo_preset_types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressBar ProgressBar;

ProgressBar* progress_bar_alloc(Widget* parent);
void progress_bar_free(ProgressBar* bar);
Widget* progress_bar_get_base(ProgressBar* bar);

/// The bar animation (loaded, stopped) and the trough colour of `preset` (not null).
void progress_bar_set_preset(ProgressBar* bar, const ProgressBarPreset* preset);
/// Shows `fraction` (0..1; values outside are clamped) of the bar and plays its shine once.
void progress_bar_set_value(ProgressBar* bar, float fraction);

#ifdef __cplusplus
}
#endif
