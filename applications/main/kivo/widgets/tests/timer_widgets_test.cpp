// The running timer's widgets: the back display's card with its live mirror, the timer label,
// the timer indicator's morph and the progress bar, checked on what they draw.
#include "widgets_fixture.h"

#include <progress_bar.h>
#include <timer_card.h>
#include <timer_indicator.h>
#include <timer_label.h>

#include <gui_addons/gui_theme.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kivo_widgets_test;

ui_obj_t* obj_of(Widget* widget) {
    return widget_get_obj(widget);
}

// A filled box on the front display standing in for the running timer's picture.
ui_obj_t* front_box(int x, int y, int w, int h, uint32_t color) {
    ui_obj_t* box = ui_obj_create(widget_get_obj(front_root()));
    ui_obj_remove_style_all(box);
    ui_obj_set_pos(box, x, y);
    ui_obj_set_size(box, w, h);
    ui_obj_set_style_bg_color(box, ui_color_hex(color), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(box, UI_OPA_COVER, UI_PART_MAIN);
    return box;
}

// The mirror is child 0 of the card's second child, scaled to 144 x 32 from the 72 x 16 front.
// Each finished front refresh bumps the card's counter, and only the 1st, 3rd, 5th... redraw the
// copy. Freeing the card must unhook it from the front display before the next refresh.
TEST(TimerCard, MirrorFollowsEverySecondFrontRefreshAndLetsGoWhenFreed) {
    run([] {
        TimerCard* card = timer_card_alloc(back_root());
        ui_obj_t* front_red = front_box(0, 0, 10, 4, 0xFF0000);
        // The back display is 8-bit grey, so the red box is expected there as the grey level the
        // toolkit gives red.
        const uint8_t red_grey = ui_color_luminance(ui_color_hex(0xFF0000));
        refresh_front(); // 1st finished refresh: the mirror is redrawn
        refresh_back();

        // The card builds its children in the order header, mirror box, time row, so index 1 is
        // the box and its only child the image.
        ui_obj_t* mirror = ui_obj_get_child(ui_obj_get_child(obj_of(timer_card_get_base(card)), 1), 0);
        ui_area_t at;
        ui_obj_get_coords(mirror, &at);
        EXPECT_EQ(at.x2 - at.x1 + 1, 144);
        EXPECT_EQ(at.y2 - at.y1 + 1, 32);
        // Twice the size: front pixel (x, y) covers back pixels 2x..2x+1, 2y..2y+1.
        auto mirrored = [&](int x, int y) { return back_px(at.x1 + 2 * x + 1, at.y1 + 2 * y + 1); };
        EXPECT_EQ(mirrored(0, 0), red_grey);
        EXPECT_EQ(mirrored(9, 3), red_grey);
        // The box is 10 wide, covering front x 0..9, so x 10 must show the mirror box's black
        // background.
        EXPECT_EQ(mirrored(10, 3), 0) << "the box is black around the copy";
        EXPECT_EQ(mirrored(9, 4), 0);
        EXPECT_EQ(back_px(at.x1, at.y1), red_grey) << "top-left aligned, pivot at the corner";

        // On the 2nd refresh the card's counter is 1, which is odd, so the image is not
        // invalidated and the back keeps the old picture.
        ui_obj_set_x(front_red, 20);
        refresh_front(); // 2nd: left alone
        refresh_back();
        EXPECT_EQ(mirrored(0, 0), red_grey) << "the mirror waits for every second refresh";
        EXPECT_EQ(mirrored(20, 0), 0);

        // Counter 2 is even again: the image is redrawn from the front buffer, now with the box at
        // x 40..49.
        ui_obj_set_x(front_red, 40);
        refresh_front(); // 3rd: redrawn again
        refresh_back();
        EXPECT_EQ(mirrored(0, 0), 0);
        EXPECT_EQ(mirrored(20, 0), 0);
        EXPECT_EQ(mirrored(40, 0), red_grey);

        // The destructor removes the refresh callback, so the front refresh below must not reach
        // the freed card.
        timer_card_free(card);
        ui_obj_set_x(front_red, 0);
        refresh_front(); // a freed card is no longer told (the sanitizer build sees a stale one)
        refresh_back();
    });
}

TEST(TimerCard, TimeTextAndRowsShownByOpacity) {
    // The card loads its header ornaments by these paths, so the files must be on the card before
    // it is built. Black pixels count as dark ink on the white card.
    write_bin("/ext/apps_assets/kivo/images/active_indicator_left_28x7.bin", 28, 7, 0x000000);
    write_bin("/ext/apps_assets/kivo/images/active_indicator_right_28x7.bin", 28, 7, 0x000000);
    run([] {
        TimerCard* card = timer_card_alloc(back_root());
        ui_obj_t* obj = obj_of(timer_card_get_base(card));
        // Child 2 is the time row, and its first child is the time label, ahead of "LEFT".
        ui_obj_t* time_label = ui_obj_get_child(ui_obj_get_child(obj, 2), 0);
        const struct {
            uint32_t seconds;
            const char* text;
        } cases[] = {{3599, "59:59"}, {3600, "1:00:00"}, {5, "00:05"}};
        for(const auto& c : cases) {
            timer_card_set_time(card, c.seconds);
            EXPECT_STREQ(ui_label_get_text(time_label), c.text) << c.seconds;
        }

        // Dark ink (text, ornaments) on the white card, per row.
        auto dark_in_row = [&](int row) {
            refresh_back();
            ui_area_t a;
            ui_obj_get_coords(ui_obj_get_child(obj, row), &a);
            int dark = 0;
            // The row's area is clamped to the scanned part of the back buffer, so rows partly off
            // screen cannot index outside it.
            for(int y = std::max(a.y1, 0); y <= std::min(a.y2, 79); y++)
                for(int x = std::max(a.x1, 0); x <= std::min(a.x2, 147); x++) dark += back_px(x, y) < 128;
            return dark;
        };
        EXPECT_GT(dark_in_row(0), 20) << "ACTIVE and its ornaments";
        EXPECT_GT(dark_in_row(2), 10) << "time and LEFT";
        // Hiding works through opacity alone, so both rows keep their place and the same areas are
        // scanned again.
        timer_card_show_header(card, false);
        timer_card_show_time(card, false);
        EXPECT_EQ(dark_in_row(0), 0);
        EXPECT_EQ(dark_in_row(2), 0);
        timer_card_show_header(card, true);
        timer_card_show_time(card, true);
        EXPECT_GT(dark_in_row(0), 20);
        EXPECT_GT(dark_in_row(2), 10);
        timer_card_free(card);
    });
}

// The label holds one row with the main text first and the seconds second. Under an hour the main
// text is minutes and seconds, and the seconds label is hidden. From one hour it is hours and
// minutes, with the seconds apart. From 36000 s (10 h) the main text moves to the condensed
// numerals.
TEST(TimerLabel, FontsBySpanOfTime) {
    run([] {
        TimerLabel* label = timer_label_alloc(front_root());
        ui_obj_t* obj = obj_of(timer_label_get_base(label));
        ui_obj_t* row = ui_obj_get_child(obj, 0);
        ui_obj_t* main = ui_obj_get_child(row, 0);
        ui_obj_t* seconds = ui_obj_get_child(row, 1);
        const ui_font_t* regular = gui_font_get("ark_numerals_regular_10");
        const ui_font_t* condensed = gui_font_get("ark_numerals_condensed_10");
        const struct {
            uint32_t seconds;
            const char* main;
            const char* seconds_text; // null: hidden
            const ui_font_t* font;
        } cases[] = {
            {3599, "59:59", nullptr, regular},
            {3600, "1:00", "00", regular},
            {35999, "9:59", "59", regular},
            {36000, "10:00", "00", condensed},
        };
        for(const auto& c : cases) {
            timer_label_set_time(label, c.seconds);
            EXPECT_STREQ(ui_label_get_text(main), c.main) << c.seconds;
            EXPECT_EQ(ui_obj_get_style_prop(main, UI_PART_MAIN, UI_STYLE_TEXT_FONT).ptr, c.font) << c.seconds;
            EXPECT_EQ(ui_obj_has_flag(seconds, UI_OBJ_FLAG_HIDDEN), c.seconds_text == nullptr) << c.seconds;
            if(c.seconds_text) {
                EXPECT_STREQ(ui_label_get_text(seconds), c.seconds_text) << c.seconds;
            }
        }
        // The layout is brought up to date so the width measured below is that of the last text,
        // "10:00".
        ui_obj_update_layout(obj);
        EXPECT_LT(ui_obj_get_width(main), 30) << "10:00 fits in the condensed numerals";
        refresh_front();
        // The corner pixel stays black while more than 20 pixels of the 72 x 16 front are lit.
        EXPECT_EQ(front_px(0, 0), 0u);
        EXPECT_GT(front_lit(0, 0, 71, 15), 20);
        timer_label_free(label);
    });
}

// Times are counted from the set_time(0) call. After a 500 ms wait, each fade-out takes 166 ms,
// and successive dark points are 332 ms apart: 666, 998 and 1330. The label returns between them
// at 832 and 1164, and is shown for good after 1330 + 166 = 1496.
TEST(TimerLabel, BlinksThreeTimesAtZeroAndEndsShown) {
    run([] {
        auto lit_now = [] {
            refresh_front();
            return front_lit(0, 0, 71, 15);
        };
        TimerLabel* label = timer_label_alloc(front_root());
        ui_obj_t* obj = obj_of(timer_label_get_base(label));
        timer_label_set_time(label, 0);
        const int lit = lit_now();
        ASSERT_GT(lit, 0);
        advance(400);
        EXPECT_EQ(lit_now(), lit) << "waits half a second";
        // Fully out at 500 + 166 ms, then at each of the two repeats (332 ms apart).
        advance(266); // t = 666
        EXPECT_EQ(lit_now(), 0);
        advance(166); // t = 832: back in
        EXPECT_EQ(lit_now(), lit);
        advance(166); // t = 998
        EXPECT_EQ(lit_now(), 0);
        advance(332); // t = 1330
        EXPECT_EQ(lit_now(), 0);
        advance(400); // past 1496: done
        EXPECT_EQ(lit_now(), lit);
        // After the blinks the label's own opacity must be fully opaque again, not left at a faded
        // value.
        EXPECT_EQ(ui_obj_get_style_prop(obj, UI_PART_MAIN, UI_STYLE_OPA).num, UI_OPA_COVER);
        advance(1000);
        EXPECT_EQ(lit_now(), lit) << "three times, not for ever";

        // Time added during a blink: shown steadily at once.
        timer_label_set_time(label, 0);
        advance(666);
        timer_label_set_time(label, 300);
        advance(20);
        EXPECT_GT(lit_now(), 0);
        EXPECT_EQ(ui_obj_get_style_prop(obj, UI_PART_MAIN, UI_STYLE_OPA).num, UI_OPA_COVER);
        timer_label_free(label);
    });
}

// Each animation is one distinct colour, so a single pixel tells which one is being drawn.
constexpr uint32_t kWork = 0xAA0000, kRest = 0x00AA00, kWorkBig = 0xFF4040, kRestBig = 0x40FF40, kMorph = 0x0000FF;

// The order of the state entries follows the state enum's indices used in write_indicator_files.
const TimerIndicatorAnimSources kSources = {
    {"/ext/test/kivo/work_40x14.anim", "/ext/test/kivo/rest_40x14.anim", "/ext/test/kivo/work_70x14.anim",
     "/ext/test/kivo/rest_70x14.anim"},
    {"/ext/test/kivo/morph_70x14.anim"},
};

// Each state file is 4 frames at 30 fps. The morph has 20 frames at 30 fps, so it lasts 20 / 30 s,
// about 666 ms, which the test waits past.
void write_indicator_files() {
    write_anim(kSources.states[TimerIndicatorStateWork], 30, 40, 14, 4, {kWork});
    write_anim(kSources.states[TimerIndicatorStateRest], 30, 40, 14, 4, {kRest});
    write_anim(kSources.states[TimerIndicatorStateWorkBig], 30, 70, 14, 4, {kWorkBig});
    write_anim(kSources.states[TimerIndicatorStateRestBig], 30, 70, 14, 4, {kRestBig});
    write_anim(kSources.transitions[TimerIndicatorTransitionOffToSimple], 30, 70, 14, 20, {kMorph});
}

TEST(TimerIndicator, MorphsFromWideToNarrowWorkLabel) {
    write_indicator_files();
    run([] {
        TimerIndicator* indicator = timer_indicator_alloc(front_root());
        ui_obj_t* obj = obj_of(timer_indicator_get_base(indicator));
        // Before any state is set, the indicator reports TimerIndicatorStateMax.
        EXPECT_EQ(timer_indicator_get_state(indicator), TimerIndicatorStateMax);
        timer_indicator_set_anim_sources(indicator, &kSources);
        timer_indicator_set_state(indicator, TimerIndicatorStateWorkBig);
        advance(20);
        EXPECT_EQ(ui_obj_get_width(obj), 70);
        // x 60 lies only inside the 70-wide picture, so this proves the wide work label is shown.
        EXPECT_EQ(front_px(60, 5), kWorkBig);

        // Going from WorkBig to Work starts the morph, yet the new state is reported at once.
        timer_indicator_set_state(indicator, TimerIndicatorStateWork);
        EXPECT_EQ(timer_indicator_get_state(indicator), TimerIndicatorStateWork);
        advance(20);
        EXPECT_EQ(front_px(5, 5), kMorph) << "the transition plays during the morph";
        // At 20 + 313 = 333 ms, about half of the 666 ms morph, the width must lie strictly
        // between 40 and 70.
        advance(313);
        const int32_t half_way = ui_obj_get_width(obj);
        EXPECT_GT(half_way, 40);
        EXPECT_LT(half_way, 70);
        EXPECT_EQ(front_px(half_way + 1, 5), 0u) << "the narrowing widget clips the wide picture";
        // 733 ms in total is past the morph's end.
        advance(400); // past 666 ms
        EXPECT_EQ(ui_obj_get_width(obj), 40);
        EXPECT_EQ(front_px(5, 5), kWork) << "then the narrow label, looping";
        // x 45 is past the narrow label's 40-pixel width.
        EXPECT_EQ(front_px(45, 5), 0u);

        // No morph between other states; a morph cut short by another state ends there.
        timer_indicator_set_state(indicator, TimerIndicatorStateRest);
        advance(20);
        EXPECT_EQ(front_px(5, 5), kRest);
        // WorkBig then Work starts a morph. RestBig arrives 200 ms in, before its 666 ms end.
        timer_indicator_set_state(indicator, TimerIndicatorStateWorkBig);
        timer_indicator_set_state(indicator, TimerIndicatorStateWork);
        advance(200);
        timer_indicator_set_state(indicator, TimerIndicatorStateRestBig);
        advance(800);
        EXPECT_EQ(ui_obj_get_width(obj), 70);
        EXPECT_EQ(front_px(60, 5), kRestBig) << "the cut morph does not come back with the work label";
        timer_indicator_free(indicator);
    });
}

TEST(ProgressBar, CoversTheFractionOfItsTroughFromTheLeft) {
    // The trough colour {0x4A, 0x00, 0x00} is expected on the front as 0x4A0000.
    const ProgressBarPreset preset = {"/ext/test/kivo/bar_71x1.anim", {0x4A, 0x00, 0x00}};
    // 60 frames of shine end on a colour of their own; a 61st frame must never show.
    std::vector<uint32_t> frames(61, 0x00FF00);
    // Frames 0..58 are green, frame 59 a darker green, and frame 60 blue. The blue frame marks any
    // play past frame 59.
    frames[59] = 0x00C000;
    frames[60] = 0x0000FF;
    write_anim(preset.file_path, 60, 71, 1, 61, frames);
    run([&] {
        ProgressBar* bar = progress_bar_alloc(front_root());
        widget_set_pos(progress_bar_get_base(bar), 1, 15);
        refresh_front();
        EXPECT_EQ(front_px(1, 15), 0u) << "black before a preset";
        EXPECT_EQ(front_px(71, 15), 0u);
        progress_bar_set_preset(bar, &preset);
        const uint32_t trough = 0x4A0000;
        const struct {
            float fraction;
            int covered; // pixels from x = 1
        } cases[] = {{0.0f, 0}, {0.5f, 36}, {1.0f / 71.0f, 1}, {1.0f, 71}, {0.25f, 18}, {2.0f, 71}, {-1.0f, 0}};
        for(const auto& c : cases) {
            progress_bar_set_value(bar, c.fraction);
            advance(20);
            for(int x = 1; x <= 71; x++)
                ASSERT_EQ(front_px(x, 15), x <= c.covered ? 0x00FF00u : trough) << c.fraction << " at " << x;
            EXPECT_EQ(front_px(0, 15), 0u) << "nothing left of the box";
            EXPECT_EQ(front_px(1, 14), 0u) << "one row";
        }
        // At 60 fps, 2000 ms is far past 60 frames, so only the resting frame may remain.
        progress_bar_set_value(bar, 0.5f);
        advance(2000);
        EXPECT_EQ(front_px(1, 15), 0x00C000u) << "the shine plays frames 0 to 59 once and stays on 59";
        progress_bar_free(bar);
    });
}

} // namespace
