// The pause overlay and the scene transition overlay over a stand-in scene on the front display,
// checked on what they draw and on their end states.
#include "widgets_fixture.h"

#include <pause_overlay.h>
#include <transition_overlay.h>

#include <gtest/gtest.h>

namespace {

using namespace kivo_widgets_test;

constexpr const char* kPauseFlash = "/ext/apps_assets/kivo/animations/transition_pause_72x16.anim";

// A full-size scene of one colour under the overlays.
ui_obj_t* scene(uint32_t color) {
    ui_obj_t* box = ui_obj_create(widget_get_obj(front_root()));
    ui_obj_remove_style_all(box);
    ui_obj_set_size(box, 72, 16);
    ui_obj_set_style_bg_color(box, ui_color_hex(color), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(box, UI_OPA_COVER, UI_PART_MAIN);
    return box;
}

void set_color(ui_obj_t* box, uint32_t color) {
    ui_obj_set_style_bg_color(box, ui_color_hex(color), UI_PART_MAIN);
}

int count_px(uint32_t color) {
    int n = 0;
    for(int y = 0; y < 16; y++)
        for(int x = 0; x < 72; x++) n += front_px(x, y) == color;
    return n;
}

TEST(PauseOverlay, FreezesADimmedPictureSlidesThePausedRowInAndFadesOut) {
    write_anim(kPauseFlash, 30, 72, 16, 3, {0x000000}); // adds nothing
    run([] {
        ui_obj_t* background = scene(0xFFFFFF);
        PauseOverlay* overlay = pause_overlay_alloc(front_root());
        Widget* base = pause_overlay_get_base(overlay);
        ui_obj_t* row = ui_obj_get_child(widget_get_obj(base), 1);
        advance(20);
        EXPECT_FALSE(widget_is_visible(base)) << "hidden at creation";
        EXPECT_EQ(count_px(0xFFFFFF), 72 * 16);

        pause_overlay_show(overlay, true);
        set_color(background, 0xFF0000); // the timer goes on underneath
        advance(40);
        EXPECT_TRUE(widget_is_visible(base));
        // Away from the edges the blur keeps white; the dim takes it to (255 - 160) / 255.
        EXPECT_EQ(front_px(8, 2), 0x5F5F5Fu);
        EXPECT_EQ(count_px(0xFF0000), 0) << "the live picture is covered";
        EXPECT_EQ(count_px(0xFFFFFF), 0) << "the row waits for its slide";
        EXPECT_TRUE(ui_obj_has_flag(row, UI_OBJ_FLAG_HIDDEN));
        advance(460); // t = 500: slide done, icon half-way through its first blink
        EXPECT_FALSE(ui_obj_has_flag(row, UI_OBJ_FLAG_HIDDEN));
        EXPECT_EQ(ui_obj_get_style_prop(row, UI_PART_MAIN, UI_STYLE_TRANSLATE_Y).num, -1);
        EXPECT_GT(count_px(0xFFFFFF), 10) << "PAUSED in white";
        EXPECT_EQ(front_px(8, 2), 0x5F5F5Fu) << "still frozen";

        pause_overlay_show(overlay, false);
        advance(100);
        EXPECT_TRUE(widget_is_visible(base)) << "fading";
        advance(120);
        EXPECT_FALSE(widget_is_visible(base));
        EXPECT_EQ(count_px(0xFF0000), 72 * 16) << "the running picture again";

        // Shown again: a new picture, the row slides again.
        pause_overlay_show(overlay, true);
        advance(20);
        EXPECT_TRUE(widget_is_visible(base));
        EXPECT_EQ(ui_obj_get_style_prop(widget_get_obj(base), UI_PART_MAIN, UI_STYLE_OPA).num, UI_OPA_COVER);
        EXPECT_EQ(front_px(8, 2), 0x5F0000u) << "the red picture, dimmed";
        pause_overlay_free(overlay);
    });
}

const TransitionOverlayPreset kFade = {TransitionOverlayTypeColor,
                                       TransitionOverlayBlendModeNormal,
                                       {200, 200},
                                       TransitionOverlayEffectNone,
                                       {0, 0, 0},
                                       nullptr};
const TransitionOverlayPreset kPressWipe = {
    TransitionOverlayTypeMask,       TransitionOverlayBlendModeAdd, {100, 300}, TransitionOverlayEffectPress, {0, 0, 0},
    "/ext/test/kivo/mask_72x16.anim"};

TEST(TransitionOverlay, ColourFadeHidesTheOldPictureAtItsPeakAndRunsOncePerShow) {
    run([] {
        ui_obj_t* current = scene(0xFFFFFF);
        TransitionOverlay* overlay = transition_overlay_alloc(front_root(), nullptr);
        Widget* base = transition_overlay_get_base(overlay);
        transition_overlay_set_preset(overlay, &kFade);
        advance(20);
        EXPECT_FALSE(widget_is_visible(base));

        transition_overlay_show(overlay);
        set_color(current, 0x0000FF); // the next scene builds underneath
        advance(20);
        EXPECT_EQ(count_px(0xFFFFFF), 72 * 16) << "the old picture stays frozen";

        transition_overlay_start(overlay);
        advance(100);
        const uint32_t mid = front_px(10, 10);
        EXPECT_GT(mid, 0u);
        EXPECT_LT(mid, 0xFFFFFFu) << "fading to black";
        advance(100); // t = 200: peak
        EXPECT_EQ(count_px(0x000000), 72 * 16);
        advance(100); // fading out onto the new scene
        EXPECT_EQ(count_px(0xFFFFFF), 0) << "the old picture is gone";
        EXPECT_GT(front_px(10, 10) & 0xFF, 0u);
        advance(120);
        EXPECT_FALSE(widget_is_visible(base)) << "hidden when done";
        EXPECT_EQ(count_px(0x0000FF), 72 * 16);

        set_color(current, 0x00FF00);
        transition_overlay_start(overlay); // no new show: nothing
        advance(100);
        EXPECT_FALSE(widget_is_visible(base));
        EXPECT_EQ(count_px(0x00FF00), 72 * 16);

        transition_overlay_show(overlay); // usable again, with the old picture back in place
        advance(20);
        EXPECT_EQ(count_px(0x00FF00), 72 * 16);
        set_color(current, 0xFF0000);
        advance(20);
        EXPECT_EQ(count_px(0x00FF00), 72 * 16);
        transition_overlay_free(overlay);
    });
}

TEST(TransitionOverlay, MaskWipeWithPressMovesThePressedWidgetAndPutsItBack) {
    // The additive mask lights up to white and goes back to black.
    write_anim(kPressWipe.mask_file, 50, 72, 16, 10,
               {0x202020, 0x606060, 0xA0A0A0, 0xFFFFFF, 0xFFFFFF, 0xA0A0A0, 0x606060, 0x303030, 0x101010, 0x000000});
    run([] {
        ui_obj_t* window = scene(0x0000FF);
        ui_obj_t* current = ui_obj_create(window);
        ui_obj_remove_style_all(current);
        ui_obj_set_size(current, 72, 16);
        ui_obj_set_style_bg_color(current, ui_color_hex(0x0000FF), UI_PART_MAIN);
        ui_obj_set_style_bg_opa(current, UI_OPA_COVER, UI_PART_MAIN);
        TransitionOverlay* overlay = transition_overlay_alloc(front_root(), widget_from_obj(window));
        Widget* base = transition_overlay_get_base(overlay);
        ui_obj_t* snapshot = ui_obj_get_child(widget_get_obj(base), 0);
        transition_overlay_set_preset(overlay, &kPressWipe);
        advance(20); // the picture to freeze
        transition_overlay_show(overlay);
        set_color(current, 0xFF0000);
        advance(20);
        EXPECT_EQ(count_px(0x0000FF), 72 * 16) << "frozen, and the mask waits hidden";

        transition_overlay_start(overlay);
        advance(30); // the mask's second frame added to the old picture
        EXPECT_FALSE(ui_obj_has_flag(snapshot, UI_OBJ_FLAG_HIDDEN));
        EXPECT_EQ(front_px(36, 8), 0x6060FFu);
        advance(70); // t = 100
        EXPECT_EQ(ui_obj_get_y(window), 3) << "pressed 3 pixels down over in_ms";
        // (hidden now, so read where it was put)
        EXPECT_EQ(ui_obj_get_style_prop(snapshot, UI_PART_MAIN, UI_STYLE_Y).num, 3);
        EXPECT_TRUE(ui_obj_has_flag(snapshot, UI_OBJ_FLAG_HIDDEN)) << "the wipe peaked: the old picture goes";
        advance(101); // t = 201: back up over in_ms
        EXPECT_EQ(ui_obj_get_y(window), 0);
        EXPECT_TRUE(widget_is_visible(base)) << "out_ms is longer";
        advance(220); // t = 421: done
        EXPECT_FALSE(widget_is_visible(base));
        EXPECT_FALSE(ui_obj_has_flag(snapshot, UI_OBJ_FLAG_HIDDEN)) << "ready for the next show";
        EXPECT_EQ(count_px(0xFF0000), 72 * 16) << "the mask ended black: the new scene as it is";

        transition_overlay_show(overlay);
        transition_overlay_start(overlay);
        advance(50);
        transition_overlay_free(overlay); // mid-press: the window goes back to its place
        EXPECT_EQ(ui_obj_get_y(window), 0);
    });
}

} // namespace
