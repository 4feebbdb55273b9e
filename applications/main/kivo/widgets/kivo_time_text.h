#pragma once

// The texts the focus timer's widgets show for times: the timer card's remaining time, the
// front timer label's main and seconds parts, and the interval lengths of the overview.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_TIME_TEXT_SIZE 16

/// "MM:SS" below an hour, "H:MM:SS" from an hour on.
void kivo_time_text_card(char out[KIVO_TIME_TEXT_SIZE], uint32_t time_s);

typedef struct {
    char main[KIVO_TIME_TEXT_SIZE];    // "MM:SS" below an hour, "H:MM" from an hour on
    char seconds[KIVO_TIME_TEXT_SIZE]; // "SS" from an hour on, empty below
    bool show_seconds;
    bool condensed; // ten hours or more: the condensed numerals fit "HH:MM"
} KivoTimeTextLabel;

void kivo_time_text_label(KivoTimeTextLabel* out, uint32_t time_s);

/// An interval length: "45m" below an hour, "2h" for whole hours, else "1:30".
void kivo_time_text_minutes(char out[KIVO_TIME_TEXT_SIZE], uint32_t time_mn);

#ifdef __cplusplus
}
#endif
