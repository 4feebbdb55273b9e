#pragma once

// The focus timer's constant tables: scene transitions, status-light commands, progress-bar
// presets and the timer indicator's animations.

#include "kivo_preset_types.h"

#include <status_lights.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KivoTransitionTypeDefault = 0,
    KivoTransitionTypeAutomatic = 1,
    KivoTransitionTypeSkip = 2,
    KivoTransitionTypeSelect = 3,
    KivoTransitionTypeWork = 4,
    KivoTransitionTypeRest = 5,
    KivoTransitionTypeWorkDone = 6,
    KivoTransitionTypeRestDone = 7,
    KivoTransitionTypeMax = 8,
} KivoTransitionType;

typedef enum {
    KivoStatusLightsTypeOff = 0,
    KivoStatusLightsTypeWork = 1,
    KivoStatusLightsTypeRest = 2,
    KivoStatusLightsTypeMax = 3,
} KivoStatusLightsType;

typedef enum {
    KivoProgressBarPresetWork = 0,
    KivoProgressBarPresetRest = 1,
    KivoProgressBarPresetMax = 2,
} KivoProgressBarPresetIndex;

/// Indexed by KivoTransitionType.
extern const TransitionOverlayPreset KIVO_TRANSITION_PRESETS[KivoTransitionTypeMax];

/// Indexed by KivoStatusLightsType.
extern const StatusLightsCommand KIVO_STATUS_LIGHTS_COMMANDS[KivoStatusLightsTypeMax];

/// Indexed by KivoProgressBarPresetIndex.
extern const ProgressBarPreset KIVO_PROGRESS_BAR_PRESETS[KivoProgressBarPresetMax];

extern const TimerIndicatorAnimSources KIVO_TIMER_INDICATOR_ANIM_SOURCES;

#ifdef __cplusplus
}
#endif
