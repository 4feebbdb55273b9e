#pragma once

// The focus timer's settings: the timer configuration, kept in "/data/settings.json" of the
// application's data folder.

#include "kivo_timer.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_SETTINGS_PATH "/data/settings.json"

typedef struct {
    KivoTimerConfig timer_config;
} KivoSettings;

/// Reads the settings file (called from the application's thread, whose "/data" it is). False
/// when the file is missing, empty, too large, unparsable or breaks a rule; fields parsed before
/// the broken rule may have been written. Numbers are kept as written (no range or step checks),
/// so a hand-edited value may lie off the setup screens' grid: negative numbers read as 0 and
/// numbers beyond the counters' range as their largest value.
bool kivo_settings_load(KivoSettings* settings);

/// Writes the settings file (formatted JSON); true when the whole text was written.
bool kivo_settings_save(KivoSettings* settings);

/// The application's start with its settings: a good file's configuration goes to the engine;
/// otherwise the warning "Loading default settings", the engine's (default) configuration
/// becomes the settings and is saved at once, replacing the bad file. True when the file was
/// good.
bool kivo_settings_load_or_reset(KivoSettings* settings, KivoTimer* timer);

#ifdef __cplusplus
}
#endif
