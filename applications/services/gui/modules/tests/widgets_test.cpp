// Label, flex layout, canvas and snap image on the displays, checked on the pixels they draw.
#include "modules_fixture.h"

#include <modules/canvas.h>
#include <modules/flex_layout.h>
#include <modules/label.h>
#include <modules/snap_image.h>
#include <modules/snap_image_effect.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace modules_test;

// Copies the whole RGB888 front buffer, 72 × 16 × 3 bytes, so that a whole screen can be compared
// at once.
std::vector<uint8_t> front_copy() {
    const uint8_t* buf = ui_display_get_buffer(g_front);
    return std::vector<uint8_t>(buf, buf + 72 * 16 * 3);
}

TEST(Label, KeepsItsOwnCopyAndFitsItsInnerLabel) {
    run([] {
        Label* label = label_alloc(front_root());
        char text[16] = "12:34";
        label_set_text(label, text);
        // Overwriting the caller's buffer after set_text must not change what the label holds.
        strcpy(text, "xx");
        EXPECT_STREQ(label_get_text(label), "12:34");
        label_set_text_fmt(label, "%02d:%02d", 5, 7);
        EXPECT_STREQ(label_get_text(label), "05:07");
        refresh();
        int white = 0;
        for(int y = 0; y < 16; y++)
            for(int x = 0; x < 72; x++) white += front_px(x, y) == 0xFFFFFF;
        EXPECT_GT(white, 0) << "the front theme draws labels white";

        ui_obj_t* obj = widget_get_obj(label_get_base(label));
        // Child 0 of the label's object is the inner toolkit label that carries the text.
        ui_obj_t* inner = ui_obj_get_child(obj, 0);
        widget_set_width(label_get_base(label), 60);
        EXPECT_EQ(ui_obj_get_width(inner), 60) << "a widget of its own width: the text fills it";
        EXPECT_LT(ui_obj_get_height(inner), 16) << "still as high as its text";
        // Once the inner label is 60 px wide, right alignment moves the text to its right end, so
        // column 0 stays black.
        label_set_text_align(label, TextAlignRight);
        refresh();
        EXPECT_EQ(front_px(0, 3), 0u) << "right-aligned text leaves the left of the 60 px empty";
        label_free(label);
    });
}

// Column children stretch across the full 72 px and sit one spacing apart; grow applies only to
// the layout's own children.
TEST(FlexLayout, StretchesChildrenAcrossAndGrowsOnlyItsOwn) {
    run([] {
        FlexLayout* column = flex_layout_alloc(front_root(), FlexLayoutTypeColumn);
        Label* a = label_alloc(flex_layout_get_base(column));
        label_set_text(a, "A");
        Label* b = label_alloc(flex_layout_get_base(column));
        label_set_text(b, "B");
        flex_layout_set_spacing(column, 3);
        Widget* column_base = flex_layout_get_base(column);
        // The layout is computed on demand here, so sizes and positions can be read without a
        // refresh.
        ui_obj_update_layout(widget_get_obj(column_base));
        EXPECT_EQ(widget_get_width(label_get_base(a)), 72) << "100 % wide in a column";
        const int32_t a_height = widget_get_height(label_get_base(a));
        EXPECT_EQ(ui_obj_get_y(widget_get_obj(label_get_base(b))), a_height + 3) << "row gap";

        FlexLayout* row = flex_layout_alloc(front_root(), FlexLayoutTypeRow);
        Label* c = label_alloc(flex_layout_get_base(row));
        Label* d = label_alloc(flex_layout_get_base(row));
        // c is the only child that grows, so it takes the whole 72 px of the row.
        flex_layout_set_child_widget_grow(row, label_get_base(c), 1);
        flex_layout_set_child_widget_grow(row, label_get_base(a), 1); // not in this layout: nothing
        ui_obj_update_layout(widget_get_obj(flex_layout_get_base(row)));
        EXPECT_EQ(widget_get_height(label_get_base(d)), 16) << "100 % high in a row";
        EXPECT_EQ(widget_get_width(label_get_base(c)), 72);
        // Laying out the column again shows that the stray grow call on a left it as it was.
        ui_obj_update_layout(widget_get_obj(column_base));
        EXPECT_EQ(widget_get_width(label_get_base(a)), 72);
        EXPECT_LT(widget_get_height(label_get_base(a)), 16) << "a column child did not start to grow";
        flex_layout_free(row);
        flex_layout_free(column);
    });
}

TEST(Canvas, PixelsLinesAndRectangles) {
    run([] {
        Canvas* canvas = canvas_alloc(front_root(), 20, 10);
        // The canvas sits at (4, 2), so canvas point (x, y) is front pixel (4 + x, 2 + y).
        widget_set_pos(canvas_get_base(canvas), 4, 2);
        canvas_draw_pixel(canvas, 0, 0, Color{0x12, 0x34, 0x56});
        // x = 20 equals the width, so the valid columns are 0 to 19.
        canvas_draw_pixel(canvas, 20, 0, Color{0xFF, 0, 0}); // outside: ignored
        canvas_draw_pixel(canvas, -1, 3, Color{0xFF, 0, 0});
        canvas_set_line_color(canvas, Color{0, 0xFF, 0});
        canvas_draw_line(canvas, 2, 9, 7, 9);
        // Nested begin/end pairs: the drawing appears only after the end that matches the first
        // begin.
        canvas_draw_begin(canvas);
        canvas_draw_begin(canvas);
        canvas_set_line_color(canvas, Color{0, 0, 0xFF});
        canvas_set_fill_color(canvas, Color{0xFF, 0xFF, 0});
        // A 4 × 3 rectangle at (10, 1) covers columns 10 to 13 and rows 1 to 3: border on its
        // edges, fill inside, and column 14 untouched.
        canvas_draw_rect(canvas, 10, 1, 4, 3, true);
        canvas_draw_end(canvas);
        refresh();
        EXPECT_EQ(front_px(14, 2), 0u) << "queued until the outermost end";
        canvas_draw_end(canvas);
        refresh();
        EXPECT_EQ(front_px(4, 2), 0x123456u);
        EXPECT_EQ(front_px(3, 2), 0u);
        for(int x = 2; x <= 7; x++) EXPECT_EQ(front_px(4 + x, 2 + 9), 0x00FF00u) << x;
        EXPECT_EQ(front_px(4 + 8, 2 + 9), 0u);
        EXPECT_EQ(front_px(4 + 10, 2 + 1), 0x0000FFu) << "border";
        EXPECT_EQ(front_px(4 + 13, 2 + 3), 0x0000FFu) << "border, last column and row";
        EXPECT_EQ(front_px(4 + 11, 2 + 2), 0xFFFF00u) << "fill";
        EXPECT_EQ(front_px(4 + 14, 2 + 2), 0u);

        // A rectangle reaching far past the canvas: only its visible part, borders where its
        // edges are.
        canvas_draw_begin(canvas);
        canvas_set_line_width(canvas, 2);
        // Left edge at 16, bottom edge at −2000000000 + 2000000003 = 3, exclusive; with a 2 px
        // line the left border takes columns 16–17 and the bottom border rows 1–2, while the top
        // and right edges lie outside the canvas.
        canvas_draw_rect(canvas, 16, -2000000000, 2000000000, 2000000003, false);
        canvas_draw_end(canvas);
        refresh();
        EXPECT_EQ(front_px(4 + 16, 2 + 2), 0x0000FFu) << "left border";
        EXPECT_EQ(front_px(4 + 17, 2 + 2), 0x0000FFu);
        EXPECT_EQ(front_px(4 + 18, 2 + 0), 0u) << "inside, not filled";
        EXPECT_EQ(front_px(4 + 19, 2 + 1), 0x0000FFu) << "bottom border, rows 1 and 2";
        EXPECT_EQ(front_px(4 + 19, 2 + 2), 0x0000FFu);
        EXPECT_EQ(front_px(4 + 19, 2 + 3), 0u) << "below the rectangle";

        canvas_set_fill_color(canvas, Color{0x20, 0x20, 0x20});
        // canvas_fill paints the whole canvas in the fill colour, up to its corner (19, 9).
        canvas_fill(canvas);
        refresh();
        EXPECT_EQ(front_px(4 + 19, 2 + 9), 0x202020u);
        canvas_clear(canvas);
        refresh();
        EXPECT_EQ(front_px(4 + 19, 2 + 9), 0u) << "clears the whole buffer wherever the canvas sits";
        EXPECT_EQ(front_px(4, 2), 0u);
        canvas_free(canvas);
    });
}

TEST(SnapImage, CapturesTheDisplayBlurredAndDimmed) {
    run([] {
        ui_obj_t* box = ui_obj_create(ui_display_get_screen_active(g_front));
        ui_obj_set_size(box, 4, 4);
        ui_obj_set_pos(box, 30, 6);
        ui_obj_set_style_bg_color(box, ui_color_hex(0xC0FF60), UI_PART_MAIN);
        ui_obj_set_style_bg_opa(box, UI_OPA_COVER, UI_PART_MAIN);
        refresh();
        // The expected screen applies blur 200 and then dim 100 to a copy of the front buffer, in
        // the order the effects are set on the snap.
        std::vector<uint8_t> expected = front_copy();
        snap_image_effect_blur(expected.data(), 72, 16, 200);
        snap_image_effect_dim(expected.data(), 72, 16, 100);

        SnapImage* snap = snap_image_alloc(front_root());
        snap_image_set_effect(snap, SnapImageEffectBlur, 200);
        snap_image_set_effect(snap, SnapImageEffectDim, 100);
        snap_image_capture_display(snap);
        // Deleting the box after the capture checks that the snap shows its own copy of the pixels
        // rather than the live screen.
        ui_obj_delete(box); // the snapshot stays as it was taken
        refresh();
        EXPECT_EQ(front_copy(), expected);
        // The box starts at x = 30, so light at x = 29 can only come from the blur.
        EXPECT_NE(front_px(29, 6), 0u) << "blurred beyond the box";
        EXPECT_LT(front_px(31, 7) >> 16, 0xC0u) << "dimmed";
        snap_image_free(snap);
    });
}

// With no effect set, the back capture is an exact copy: the 10 × 10 white box covers pixels 0 to
// 9.
TEST(SnapImage, PlainCopyOfTheBackDisplay) {
    run([] {
        ui_obj_t* box = ui_obj_create(ui_display_get_screen_active(g_back));
        ui_obj_set_size(box, 10, 10);
        ui_obj_set_style_bg_color(box, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
        ui_obj_set_style_bg_opa(box, UI_OPA_COVER, UI_PART_MAIN);
        refresh();
        SnapImage* snap = snap_image_alloc(back_root());
        snap_image_capture_display(snap);
        ui_obj_delete(box);
        refresh();
        EXPECT_EQ(back_px(9, 9), 0xFF);
        EXPECT_EQ(back_px(10, 10), 0);
        snap_image_free(snap);
    });
}

TEST(ModulesDeathTest, ProgrammingErrors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    run([] {
        Label* label = label_alloc(front_root());
        // Out-of-range enum values fail a check rather than being clamped.
        EXPECT_EXIT(label_set_text_align(label, static_cast<TextAlign>(4)), ::testing::ExitedWithCode(99),
                    "quon_check failed");
        EXPECT_EXIT(label_set_text(label, nullptr), ::testing::ExitedWithCode(99), "quon_check failed");
        EXPECT_EXIT(flex_layout_alloc(front_root(), static_cast<FlexLayoutType>(2)), ::testing::ExitedWithCode(99),
                    "quon_check failed");
        FlexLayout* layout = flex_layout_alloc(front_root(), FlexLayoutTypeRow);
        EXPECT_EXIT(
            flex_layout_set_align(layout, FlexLayoutAlignStart, static_cast<FlexLayoutAlign>(6), FlexLayoutAlignStart),
            ::testing::ExitedWithCode(99), "quon_check failed");
        Canvas* canvas = canvas_alloc(front_root(), 4, 4);
        // Unlike the rectangles in the canvas test, this one is drawn outside any begin/end pair,
        // and the call exits.
        EXPECT_EXIT(canvas_draw_rect(canvas, 0, 0, 2, 2, false), ::testing::ExitedWithCode(99), "quon_check failed");
        // A zero width is rejected when the canvas is allocated.
        EXPECT_EXIT(canvas_alloc(front_root(), 0, 4), ::testing::ExitedWithCode(99), "quon_check failed");
        SnapImage* back_snap = snap_image_alloc(back_root());
        // Setting an effect on a back-display snap goes through; the check fails only when the
        // capture runs.
        snap_image_set_effect(back_snap, SnapImageEffectDim, 10);
        EXPECT_EXIT(snap_image_capture_display(back_snap), ::testing::ExitedWithCode(99), "quon_check failed");
        EXPECT_EXIT(snap_image_set_effect(back_snap, static_cast<SnapImageEffect>(2), 1), ::testing::ExitedWithCode(99),
                    "quon_check failed");
        // label_free checks its argument, so null exits.
        EXPECT_EXIT(label_free(nullptr), ::testing::ExitedWithCode(99), "quon_check failed");
    });
}

} // namespace
