#pragma once

// The shapes of the focus timer's constant presets, shared by the preset tables and the widgets
// that take them: the scene transition overlay, the progress bar and the timer indicator.

#include <toolbox/color.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TransitionOverlayTypeColor = 0, // a colour layer fades in and out
    TransitionOverlayTypeMask = 1,  // a mask animation wipes to the new scene
} TransitionOverlayType;

typedef enum {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
} TransitionOverlayBlendMode;

typedef enum {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1, // the old picture moves down a little, as if pressed
} TransitionOverlayEffect;

typedef struct {
    uint32_t in_ms;
    uint32_t out_ms;
} TransitionOverlayTimings;

typedef struct {
    TransitionOverlayType type;
    TransitionOverlayBlendMode blend_mode;
    TransitionOverlayTimings timings;
    TransitionOverlayEffect effect;
    Color color;           // Color type
    const char* mask_file; // Mask type: the ".anim" mask; null for the Color type
} TransitionOverlayPreset;

typedef struct {
    const char* file_path; // the bar's ".anim"
    Color trough_color;
} ProgressBarPreset;

typedef enum {
    TimerIndicatorStateWork = 0,
    TimerIndicatorStateRest = 1,
    TimerIndicatorStateWorkBig = 2,
    TimerIndicatorStateRestBig = 3,
    TimerIndicatorStateMax = 4,
} TimerIndicatorState;

typedef enum {
    TimerIndicatorTransitionOffToSimple = 0,
    TimerIndicatorTransitionMax = 1,
} TimerIndicatorTransition;

typedef struct {
    const char* states[TimerIndicatorStateMax];
    const char* transitions[TimerIndicatorTransitionMax];
} TimerIndicatorAnimSources;

#ifdef __cplusplus
}
#endif
