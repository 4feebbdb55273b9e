// The widgets between and before intervals: the progress view's grow and blink, the overview
// label's highlight and the animated start menu, checked on what they draw.
#include "widgets_fixture.h"

#include <anim_menu.h>
#include <overview_label.h>
#include <progress_view.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace kivo_widgets_test;

// Copies the front buffer at 3 bytes per pixel of the 72 x 16 display, so two moments can be
// compared byte by byte.
std::vector<uint8_t> front_copy() {
    const uint8_t* buf = ui_display_get_buffer(g_front);
    return std::vector<uint8_t>(buf, buf + 72 * 16 * 3);
}

// The progress view's parts: row 1 (DONE, tick, count) and row 2 (done bar, separator, next
// bar, filler).
struct ViewParts {
    ui_obj_t* count;
    ui_obj_t* bars;
    ui_obj_t* done_bar;
    ui_obj_t* next_bar;
};

// The indexes follow the build order in progress_view_alloc: header at 0 with the count as its
// child 2, the bar row at 1 with the done bar at 0 and the next slot at 2. Reordering the widget's
// children breaks these lookups.
ViewParts parts_of(ProgressView* view) {
    ui_obj_t* obj = widget_get_obj(progress_view_get_base(view));
    ui_obj_t* bars = ui_obj_get_child(obj, 1);
    return {ui_obj_get_child(ui_obj_get_child(obj, 0), 2), bars, ui_obj_get_child(bars, 0), ui_obj_get_child(bars, 2)};
}

TEST(ProgressView, GrowsToTheDoneShareAndBlinksTheNextSlotOnlyWhileIntervalsRemain) {
    // The tick image is written first so the view's header can load it.
    write_bin("/ext/apps_assets/kivo/images/tick_red_6x5.bin", 6, 5, 0xFF0000);
    run([] {
        const struct {
            uint32_t done;
            uint32_t total;
            bool blinks;
        } cases[] = {{1, 3, true}, {2, 3, true}, {3, 3, false}, {0, 2, true}};
        for(const auto& c : cases) {
            ProgressView* view = progress_view_alloc(front_root());
            const ViewParts p = parts_of(view);
            progress_view_set_progress(view, c.done, c.total);
            EXPECT_EQ(std::string(ui_label_get_text(p.count)), std::to_string(c.done) + "/" + std::to_string(c.total));
            const int32_t w = ui_obj_get_width(p.bars);
            EXPECT_EQ(w, 72 - 4) << "inner spacing of 2 on each side";
            // These mirror the arithmetic of progress_view_set_progress. For 1/3 with w = 68, seg
            // and end are both 22.
            const int32_t seg = w / int32_t(c.total);
            const int32_t end = int32_t(c.done) * w / int32_t(c.total);

            // The delay and grow last 500 ms each, and the blink's delay of 700 ms has already
            // passed.
            advance(1050); // delay and grow are over, the blink (from 700 ms) runs
            const int32_t done_width = std::max(0, end - 1);
            EXPECT_EQ(ui_obj_get_width(p.done_bar), done_width) << c.done << "/" << c.total;
            // For 1/3 this is 22 + 22 - 21 = 23; for 3/3 end equals w and the slot stays empty.
            EXPECT_EQ(ui_obj_get_width(p.next_bar), end < w ? end + seg - done_width : 0) << c.done << "/" << c.total;
            if(done_width > 0) {
                ui_area_t a;
                ui_obj_get_coords(p.done_bar, &a);
                EXPECT_EQ(a.y2 - a.y1 + 1, 4);
                // The gradient runs from 0x910000 to (255, 32, 32), so the left end's red is 0x91
                // and the blue rises towards the right.
                const uint32_t left = front_px(a.x1, a.y1), right = front_px(a.x2, a.y1);
                EXPECT_GT(right & 0xFF, left & 0xFF) << "the done bar brightens to its right end";
                EXPECT_EQ(left >> 16, 0x91u);
            }

            // Two moments of the blink half a period apart differ exactly when it blinks.
            // A settled view draws nothing more.
            const std::vector<uint8_t> first = front_copy();
            // Refresh counts show whether anything was redrawn; a complete run should draw nothing
            // in these 500 ms.
            ui_display_stats_t before, after;
            ui_display_get_stats(g_front, &before);
            // At t = 1050 the blink is 350 ms into its first 1000 ms half, and at t = 1550 it is
            // 850 ms in. These are two different mixes whenever it blinks.
            advance(500);
            ui_display_get_stats(g_front, &after);
            const std::vector<uint8_t> second = front_copy();
            EXPECT_EQ(first != second, c.blinks) << c.done << "/" << c.total;
            EXPECT_EQ(after.refresh_count != before.refresh_count, c.blinks) << c.done << "/" << c.total;
            advance(3000);
            EXPECT_EQ(ui_obj_get_width(p.done_bar), done_width) << "the grow's end state stays";
            progress_view_free(view);
        }
    });
}

TEST(ProgressView, CountsAgainWhenSetAgain) {
    run([] {
        ProgressView* view = progress_view_alloc(front_root());
        const ViewParts p = parts_of(view);
        progress_view_set_progress(view, 1, 3);
        advance(1500);
        progress_view_set_progress(view, 3, 3);
        EXPECT_STREQ(ui_label_get_text(p.count), "3/3");
        advance(1100);
        // The full share is 68; one pixel goes to the separator.
        EXPECT_EQ(ui_obj_get_width(p.done_bar), 67);
        EXPECT_EQ(ui_obj_get_width(p.next_bar), 0);
        const std::vector<uint8_t> settled = front_copy();
        advance(1000);
        EXPECT_EQ(front_copy(), settled) << "the earlier blink was stopped";
        progress_view_free(view);
    });
}

// Counts pixels of exactly this colour in the columns x1 to x2 inclusive, over all 16 rows.
int count_px(int x1, int x2, uint32_t color) {
    int n = 0;
    for(int y = 0; y < 16; y++)
        for(int x = x1; x <= x2; x++) n += front_px(x, y) == color;
    return n;
}

TEST(OverviewLabel, LengthsAndEachColumnLitInTurn) {
    run([] {
        OverviewLabel* label = overview_label_alloc(front_root());
        ui_obj_t* obj = widget_get_obj(overview_label_get_base(label));
        // Each column's second child is the label with its length text.
        auto time_text = [&](int column) {
            return ui_label_get_text(ui_obj_get_child(ui_obj_get_child(obj, column), 1));
        };
        const struct {
            uint32_t work, rest;
            const char *work_text, *rest_text;
        } cases[] = {{45, 60, "45m", "1h"}, {90, 5, "1:30", "5m"}, {25, 1440, "25m", "24h"}};
        for(const auto& c : cases) {
            overview_label_set_intervals(label, c.work, c.rest);
            EXPECT_STREQ(time_text(0), c.work_text);
            EXPECT_STREQ(time_text(1), c.rest_text);
            // Two equal halves, each text centred in its own.
            ui_obj_update_layout(obj);
            for(int column = 0; column < 2; column++) {
                ui_area_t a;
                ui_obj_get_coords(ui_obj_get_child(ui_obj_get_child(obj, column), 1), &a);
                // Halves of the 72-pixel width are 36 wide, so the centres are 18 and 54.
                EXPECT_NEAR((a.x1 + a.x2) / 2.0, 18 + 36 * column, 1.0) << c.work << "/" << c.rest;
            }
        }

        // Red lights the WORK column, green the REST column, and the grey is the dimmed state.
        const uint32_t red = 0xFF0000, green = 0x13F562, dim = 0x3F444D;
        advance(10);
        EXPECT_EQ(count_px(0, 71, red) + count_px(0, 71, green), 0) << "nothing lit yet";
        EXPECT_GT(count_px(36, 71, dim), 10) << "REST waits dimmed";
        EXPECT_EQ(count_px(0, 35, dim), 0) << "WORK is on its way up";
        advance(250); // t = 260: WORK lit, REST still dimmed
        EXPECT_GT(count_px(0, 35, red), 5);
        EXPECT_GT(count_px(0, 35, 0xFFFFFF), 5) << "the work time white";
        EXPECT_EQ(count_px(36, 71, green), 0);
        advance(1000); // t = 1260: WORK back down, REST lit
        EXPECT_EQ(count_px(0, 35, red), 0);
        EXPECT_GT(count_px(36, 71, green), 5);
        advance(1100); // t = 2360: both done
        EXPECT_EQ(count_px(0, 71, red) + count_px(0, 71, green) + count_px(0, 71, 0xFFFFFF), 0);
        EXPECT_GT(count_px(36, 71, dim), 10);
        overview_label_free(label);
    });
}

// Two items of 3 idle and 2 transition frames; each block in a colour of its own.
constexpr uint32_t kIdle0 = 0xFF0000, kTo1 = 0xFFFF00, kIdle1 = 0x0000FF, kTo0 = 0x00FF00;
// Ten frames: 0 to 2 are item 0's idle block, 3 and 4 its transition, 5 to 7 item 1's idle block
// and 8 and 9 the transition back.
constexpr const char* kMenuFile = "/ext/test/kivo/menu_31x16.anim";

// Collects every index that the menu's callback reports, in order.
struct Chosen {
    std::vector<uint32_t> indexes;
};

// Returns whether the menu consumed the event.
bool press(AnimMenu* menu, InputKey key, InputType type = InputTypeShort) {
    InputEvent event{};
    event.key = key;
    event.type = type;
    return widget_input(anim_menu_get_base(menu), &event);
}

TEST(AnimMenu, MovesThroughTransitionsAndChoosesTheShownItem) {
    write_anim(kMenuFile, 50, 31, 16, 10, {kIdle0, kIdle0, kIdle0, kTo1, kTo1, kIdle1, kIdle1, kIdle1, kTo0, kTo0});
    run([] {
        AnimMenu* menu = anim_menu_alloc(front_root());
        Chosen chosen;
        anim_menu_set_callback(
            menu, [](uint32_t index, void* context) { static_cast<Chosen*>(context)->indexes.push_back(index); },
            &chosen);
        // 3 idle and 2 transition frames per item match the file's layout.
        anim_menu_set_source(menu, kMenuFile, 3, 2);
        advance(200);
        EXPECT_EQ(front_px(5, 5), kIdle0) << "item 0's idle block loops";

        EXPECT_TRUE(press(menu, InputKeyUp));
        // The index changes at once, while the picture first plays the transition.
        EXPECT_EQ(anim_menu_get_index(menu), 1u);
        advance(1);
        EXPECT_EQ(front_px(5, 5), kTo1) << "item 0's transition first";
        advance(300);
        EXPECT_EQ(front_px(5, 5), kIdle1) << "then item 1's idle block, looping";
        EXPECT_TRUE(press(menu, InputKeyUp)) << "consumed at the last item";
        advance(100);
        EXPECT_EQ(front_px(5, 5), kIdle1);
        // Ok and Start both report the shown item, here 1 twice, and the later Ok reports 0.
        EXPECT_TRUE(press(menu, InputKeyOk));
        EXPECT_TRUE(press(menu, InputKeyStart));

        EXPECT_TRUE(press(menu, InputKeyDown));
        advance(1);
        EXPECT_EQ(front_px(5, 5), kTo0);
        advance(300);
        EXPECT_EQ(front_px(5, 5), kIdle0);
        EXPECT_TRUE(press(menu, InputKeyDown)) << "consumed at the first item";
        EXPECT_EQ(anim_menu_get_index(menu), 0u);
        EXPECT_TRUE(press(menu, InputKeyOk));
        EXPECT_EQ(chosen.indexes, (std::vector<uint32_t>{1, 1, 0}));

        const struct {
            InputKey key;
            InputType type;
        } ignored[] = {{InputKeyLeft, InputTypeShort},
                       {InputKeyBack, InputTypeShort},
                       {InputKeyUp, InputTypePress},
                       {InputKeyOk, InputTypeLong},
                       {InputKeyStart, InputTypeRelease}};
        // Other keys and other press types are not consumed and change neither the index nor the
        // choices.
        for(const auto& e : ignored) EXPECT_FALSE(press(menu, e.key, e.type)) << int(e.key) << "/" << int(e.type);
        EXPECT_EQ(anim_menu_get_index(menu), 0u);
        EXPECT_EQ(chosen.indexes.size(), 3u);
        anim_menu_free(menu);
    });
}

} // namespace
