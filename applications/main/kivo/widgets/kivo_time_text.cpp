/*
 * Formats times for the widgets with snprintf into 16-byte buffers. Seconds show as minutes and
 * seconds, with hours added from 3600 on, and minute counts show as "m", "h" or hours:minutes.
 * Values are widened to unsigned long to match %lu.
 */
#include "kivo_time_text.h"

#include <core/check.h>

#include <cstdio>

void kivo_time_text_card(char out[KIVO_TIME_TEXT_SIZE], uint32_t time_s) {
    quon_check(out);
    const unsigned long s = time_s;
    // For example, 3725 s gives "1:02:05" and 125 s gives "02:05".
    if(s >= 3600)
        snprintf(out, KIVO_TIME_TEXT_SIZE, "%lu:%02lu:%02lu", s / 3600, (s / 60) % 60, s % 60);
    else
        snprintf(out, KIVO_TIME_TEXT_SIZE, "%02lu:%02lu", s / 60, s % 60);
}

void kivo_time_text_label(KivoTimeTextLabel* out, uint32_t time_s) {
    quon_check(out);
    const unsigned long s = time_s;
    if(s < 3600) {
        snprintf(out->main, sizeof out->main, "%02lu:%02lu", s / 60, s % 60);
        out->seconds[0] = '\0';
        out->show_seconds = false;
        out->condensed = false;
        return;
    }
    snprintf(out->main, sizeof out->main, "%lu:%02lu", s / 3600, (s / 60) % 60);
    snprintf(out->seconds, sizeof out->seconds, "%02lu", s % 60);
    out->show_seconds = true;
    // For example, 36000 s gives main "10:00", seconds "00" and condensed true.
    out->condensed = s >= 36000;
}

void kivo_time_text_minutes(char out[KIVO_TIME_TEXT_SIZE], uint32_t time_mn) {
    quon_check(out);
    const unsigned long m = time_mn;
    // For example, 45 gives "45m", 120 gives "2h" and 90 gives "1:30".
    if(m < 60)
        snprintf(out, KIVO_TIME_TEXT_SIZE, "%lum", m);
    else if(m % 60 == 0)
        snprintf(out, KIVO_TIME_TEXT_SIZE, "%luh", m / 60);
    else
        snprintf(out, KIVO_TIME_TEXT_SIZE, "%lu:%02lu", m / 60, m % 60);
}
