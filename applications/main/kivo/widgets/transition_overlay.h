#pragma once

// TransitionOverlay: covers a change of scene on the front display. Show freezes the current
// picture above everything, so the next scene builds unseen underneath; start plays the preset's
// colour fade or mask wipe, drops the frozen picture at its peak and hides the overlay when it
// is done. The press effect also moves the frozen picture and the pressed widget down a little.
// Calls need the GUI lock.

#include <widget.h>

#include <kivo_preset_types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TransitionOverlay TransitionOverlay;

/// `press_widget` (may be null) is moved with the press effect; it must outlive the overlay.
TransitionOverlay* transition_overlay_alloc(Widget* parent, Widget* press_widget);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);

/// Keeps `preset` (not null; not copied: a constant table entry): the colour layer's colour, or
/// the mask animation loaded and stopped.
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset);
/// Freezes the current front picture over everything and shows the overlay.
void transition_overlay_show(TransitionOverlay* overlay);
/// Plays the transition; does nothing unless the overlay is shown (so a second start without a
/// new show does nothing). A mask preset with the normal blend mode is a programming error.
void transition_overlay_start(TransitionOverlay* overlay);

#ifdef __cplusplus
}
#endif
