#pragma once

// TimerLabel: the remaining time on the front display with "LEFT" below it. Below an hour
// "MM:SS"; from an hour "H:MM" with the seconds in small numerals beside it, in condensed
// numerals from ten hours. At 0 the whole label blinks three times. Calls need the GUI lock.

#include <widget.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerLabel TimerLabel;

TimerLabel* timer_label_alloc(Widget* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);

void timer_label_set_time(TimerLabel* label, uint32_t time_s);

#ifdef __cplusplus
}
#endif
