// The focus timer's constant tables.

#include "kivo_presets.h"

// Each file path below is this folder joined to the file name by string-literal concatenation, so
// the tables need no code at run time.
#define KIVO_ANIMATIONS "/ext/apps_assets/kivo/animations/"

namespace {

// A constexpr helper, so the tables built with it stay constant-initialised; the channels go into
// the Color in the braced order given.
constexpr Color rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return Color{red, green, blue};
}

// A mask-type transition: the fields follow TransitionOverlayPreset's order, and the colour is
// black because only the Color type uses it.
constexpr TransitionOverlayPreset mask(TransitionOverlayBlendMode blend, uint32_t in_ms, uint32_t out_ms,
                                       TransitionOverlayEffect effect, const char* file) {
    return TransitionOverlayPreset{TransitionOverlayTypeMask, blend, {in_ms, out_ms}, effect, rgb(0, 0, 0), file};
}

// The command takes the preset as a byte and then the channels in blue, green, red order, so
// callers write red first and this reverses them.
constexpr StatusLightsCommand lights(StatusLightsPreset preset, uint8_t red, uint8_t green, uint8_t blue) {
    return StatusLightsCommand{uint8_t(preset), blue, green, red};
}

} // namespace

extern "C" {

// Indexed by KivoTransitionType, so entries must stay in the enumeration's order. Too many entries
// fail to compile, but too few leave zeroed ones: a Color-type, zero-length fade with no mask.
// Select, for example, fades in over 100 ms and out over 1000 ms with the press effect.
const TransitionOverlayPreset KIVO_TRANSITION_PRESETS[KivoTransitionTypeMax] = {
    // Default: fade through black.
    {TransitionOverlayTypeColor,
     TransitionOverlayBlendModeNormal,
     {200, 200},
     TransitionOverlayEffectNone,
     rgb(0x00, 0x00, 0x00),
     nullptr},
    // Automatic
    mask(TransitionOverlayBlendModeMultiply, 340, 340, TransitionOverlayEffectNone,
         KIVO_ANIMATIONS "transition_oval_72x16.anim"),
    // Skip
    mask(TransitionOverlayBlendModeAdd, 250, 250, TransitionOverlayEffectNone,
         KIVO_ANIMATIONS "transition_skip_72x16.anim"),
    // Select
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         KIVO_ANIMATIONS "transition_select_72x16.anim"),
    // Work
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         KIVO_ANIMATIONS "transition_select_red_72x16.anim"),
    // Rest
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         KIVO_ANIMATIONS "transition_select_green_72x16.anim"),
    // WorkDone
    mask(TransitionOverlayBlendModeAdd, 134, 1000, TransitionOverlayEffectNone,
         KIVO_ANIMATIONS "transition_done_red_72x16.anim"),
    // RestDone
    mask(TransitionOverlayBlendModeAdd, 134, 1000, TransitionOverlayEffectNone,
         KIVO_ANIMATIONS "transition_done_green_72x16.anim"),
};

// Off, Work and Rest in KivoStatusLightsType order: Work is red 150, and Rest is mainly green 150
// with red 10 and blue 5.
const StatusLightsCommand KIVO_STATUS_LIGHTS_COMMANDS[KivoStatusLightsTypeMax] = {
    lights(StatusLightsPresetOff, 0, 0, 0),
    lights(StatusLightsPresetStaticColor, 150, 0, 0),
    lights(StatusLightsPresetStaticColor, 10, 150, 5),
};

// Work first, then Rest, matching KivoProgressBarPresetIndex.
const ProgressBarPreset KIVO_PROGRESS_BAR_PRESETS[KivoProgressBarPresetMax] = {
    {KIVO_ANIMATIONS "progress_bar_kivo_71x1.anim", rgb(0x4A, 0x00, 0x00)},
    {KIVO_ANIMATIONS "progress_bar_rest_71x1.anim", rgb(0x00, 0x3B, 0x28)},
};

// The states follow TimerIndicatorState: the 40x14 labels for Work and Rest, the 70x14 ones for
// the Big states. The single transition is Off to Simple.
const TimerIndicatorAnimSources KIVO_TIMER_INDICATOR_ANIM_SOURCES = {
    {
        KIVO_ANIMATIONS "kivo_label_40x14.anim",
        KIVO_ANIMATIONS "rest_label_40x14.anim",
        KIVO_ANIMATIONS "kivo_label_70x14.anim",
        KIVO_ANIMATIONS "rest_label_70x14.anim",
    },
    {
        KIVO_ANIMATIONS "kivo_label_transition_70x14.anim",
    },
};

} // extern "C"
