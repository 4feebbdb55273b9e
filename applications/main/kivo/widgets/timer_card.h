#pragma once

// TimerCard: the back display's card during a run. A white card with an "ACTIVE" header, a live
// 2x copy of the front display (refreshed on every second finished front refresh) in a black
// rounded box, and the remaining time with "LEFT". Calls need the GUI lock.

#include <widget.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerCard TimerCard;

/// The mirror copies the front display (the toolkit's first display, 72 x 16 RGB888).
TimerCard* timer_card_alloc(Widget* parent);
void timer_card_free(TimerCard* card);
Widget* timer_card_get_base(TimerCard* card);

/// Shows or hides the "ACTIVE" header row (by opacity: the card keeps its layout).
void timer_card_show_header(TimerCard* card, bool show);
/// Shows or hides the time row (by opacity).
void timer_card_show_time(TimerCard* card, bool show);
/// "MM:SS" below an hour, "H:MM:SS" from an hour on.
void timer_card_set_time(TimerCard* card, uint32_t time_s);

#ifdef __cplusplus
}
#endif
