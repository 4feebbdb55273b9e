// The constant tables: each entry where its index says, so a swapped or mistyped row shows.

#include "../helpers/kivo_presets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Formats a colour as #RRGGBB; the 8-byte buffer holds those seven characters and the terminator.
std::string rgb(Color c) {
    char text[8];
    snprintf(text, sizeof(text), "#%02X%02X%02X", c.red, c.green, c.blue);
    return text;
}

// Each row is checked against the preset stored at its own type's index.
TEST(KivoPresets, TransitionsByType) {
    const std::string dir = "/ext/apps_assets/kivo/animations/";
    const struct {
        KivoTransitionType type;
        TransitionOverlayType overlay;
        TransitionOverlayBlendMode blend;
        uint32_t in_ms, out_ms;
        TransitionOverlayEffect effect;
        const char* mask; // null: the colour layer, black
    } expected[] = {
        {KivoTransitionTypeDefault, TransitionOverlayTypeColor, TransitionOverlayBlendModeNormal, 200, 200,
         TransitionOverlayEffectNone, nullptr},
        {KivoTransitionTypeAutomatic, TransitionOverlayTypeMask, TransitionOverlayBlendModeMultiply, 340, 340,
         TransitionOverlayEffectNone, "transition_oval_72x16.anim"},
        {KivoTransitionTypeSkip, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 250, 250,
         TransitionOverlayEffectNone, "transition_skip_72x16.anim"},
        {KivoTransitionTypeSelect, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 100, 1000,
         TransitionOverlayEffectPress, "transition_select_72x16.anim"},
        {KivoTransitionTypeWork, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 100, 1000,
         TransitionOverlayEffectPress, "transition_select_red_72x16.anim"},
        {KivoTransitionTypeRest, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 100, 1000,
         TransitionOverlayEffectPress, "transition_select_green_72x16.anim"},
        {KivoTransitionTypeWorkDone, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 134, 1000,
         TransitionOverlayEffectNone, "transition_done_red_72x16.anim"},
        {KivoTransitionTypeRestDone, TransitionOverlayTypeMask, TransitionOverlayBlendModeAdd, 134, 1000,
         TransitionOverlayEffectNone, "transition_done_green_72x16.anim"},
    };
    // Adding a transition type without a row here stops the build.
    static_assert(std::size(expected) == KivoTransitionTypeMax);
    for(const auto& e : expected) {
        // Failures are labelled with the type's number.
        SCOPED_TRACE(e.type);
        const TransitionOverlayPreset& p = KIVO_TRANSITION_PRESETS[e.type];
        EXPECT_EQ(p.type, e.overlay);
        EXPECT_EQ(p.blend_mode, e.blend);
        EXPECT_EQ(p.timings.in_ms, e.in_ms);
        EXPECT_EQ(p.timings.out_ms, e.out_ms);
        EXPECT_EQ(p.effect, e.effect);
        // A null mask means a colour overlay, with no mask file and a black colour.
        if(e.mask == nullptr) {
            EXPECT_EQ(p.mask_file, nullptr);
            EXPECT_EQ(rgb(p.color), "#000000");
        } else {
            // ASSERT ends the test on a null path, before it is compared with a std::string.
            ASSERT_NE(p.mask_file, nullptr);
            // The path's contents are compared, because the right side is a std::string.
            EXPECT_EQ(p.mask_file, dir + e.mask);
        }
    }
}

TEST(KivoPresets, StatusLightsBlueGreenRedAsTheCoprocessorTakesThem) {
    const struct {
        KivoStatusLightsType type;
        StatusLightsPreset preset;
        uint8_t red, green, blue;
    } expected[] = {
        {KivoStatusLightsTypeOff, StatusLightsPresetOff, 0, 0, 0},
        {KivoStatusLightsTypeWork, StatusLightsPresetStaticColor, 150, 0, 0},
        {KivoStatusLightsTypeRest, StatusLightsPresetStaticColor, 10, 150, 5},
    };
    // The row count must match the number of light types, or the build stops.
    static_assert(std::size(expected) == KivoStatusLightsTypeMax);
    for(const auto& e : expected) {
        SCOPED_TRACE(e.type);
        // Each light type's preset and its three channel bytes are checked at that type's index.
        const StatusLightsCommand& c = KIVO_STATUS_LIGHTS_COMMANDS[e.type];
        EXPECT_EQ(c.preset, e.preset);
        EXPECT_EQ(c.red, e.red);
        EXPECT_EQ(c.green, e.green);
        EXPECT_EQ(c.blue, e.blue);
    }
}

TEST(KivoPresets, ProgressBarsAndIndicatorAnimations) {
    const std::string dir = "/ext/apps_assets/kivo/animations/";
    // Both progress bar presets are checked for their animation path and trough colour.
    EXPECT_EQ(KIVO_PROGRESS_BAR_PRESETS[KivoProgressBarPresetWork].file_path, dir + "progress_bar_kivo_71x1.anim");
    EXPECT_EQ(rgb(KIVO_PROGRESS_BAR_PRESETS[KivoProgressBarPresetWork].trough_color), "#4A0000");
    EXPECT_EQ(KIVO_PROGRESS_BAR_PRESETS[KivoProgressBarPresetRest].file_path, dir + "progress_bar_rest_71x1.anim");
    EXPECT_EQ(rgb(KIVO_PROGRESS_BAR_PRESETS[KivoProgressBarPresetRest].trough_color), "#003B28");

    // The four state animations and the Off-to-Simple transition of the indicator are checked.
    const TimerIndicatorAnimSources& s = KIVO_TIMER_INDICATOR_ANIM_SOURCES;
    EXPECT_EQ(s.states[TimerIndicatorStateWork], dir + "kivo_label_40x14.anim");
    EXPECT_EQ(s.states[TimerIndicatorStateRest], dir + "rest_label_40x14.anim");
    EXPECT_EQ(s.states[TimerIndicatorStateWorkBig], dir + "kivo_label_70x14.anim");
    EXPECT_EQ(s.states[TimerIndicatorStateRestBig], dir + "rest_label_70x14.anim");
    EXPECT_EQ(s.transitions[TimerIndicatorTransitionOffToSimple], dir + "kivo_label_transition_70x14.anim");
}

} // namespace
