#pragma once

// TimerIndicator: the work / rest label animation left of the time on the front display. Going
// from the wide work label (Infinite mode) to the narrow one morphs: the transition animation
// plays while the widget narrows from 70 to 40 pixels. Calls need the GUI lock.

#include <widget.h>

#include <kivo_preset_types.h>
#include <modules/anim_image.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerIndicator TimerIndicator;

TimerIndicator* timer_indicator_alloc(Widget* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);

/// Keeps a copy of the four state files and the transition file (the paths are not copied).
void timer_indicator_set_anim_sources(TimerIndicator* indicator, const TimerIndicatorAnimSources* sources);
/// Shows the state's animation, looping; from WorkBig to Work through the morph. A state of
/// TimerIndicatorStateMax or more is a programming error.
void timer_indicator_set_state(TimerIndicator* indicator, TimerIndicatorState state);
/// TimerIndicatorStateMax until a state is set.
TimerIndicatorState timer_indicator_get_state(TimerIndicator* indicator);
/// The animation, to stop and start it (pause).
AnimImage* timer_indicator_get_anim_image(TimerIndicator* indicator);

#ifdef __cplusplus
}
#endif
