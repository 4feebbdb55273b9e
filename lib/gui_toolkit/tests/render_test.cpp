// Rendering: invalidation (only changed areas are redrawn), direct mode keeps the rest of the
// picture, layer order, blend modes, opacity, rounded corners, hidden objects.
#include "fixture.h"
#include "internal.h"

namespace {

using Render = UiTest;

TEST_F(Render, ChangedLabelRedrawsOnlyItsArea) {
    // A full-screen opaque background, so every pixel of the frame has a known colour.
    ui_obj_t* bg = box(screen, 72, 16, 0x102030);
    (void)bg;
    ui_obj_t* label = ui_label_create(screen);
    ui_obj_set_pos(label, 10, 4);
    ui_obj_set_width(label, 30);
    ui_obj_set_style_text_font(label, &ui_font_tiny_6, UI_PART_MAIN);
    ui_label_set_text(label, "12:00");
    refresh();
    ui_display_stats_t s;
    ui_display_get_stats(display.disp, &s);
    // 72 × 16 = 1152 pixels.
    EXPECT_EQ(s.last_pixel_count, 72u * 16u) << "first frame draws everything";
    // Mark a pixel outside the label: direct mode must leave it alone.
    display.buf[0] = 0x5A;
    ui_label_set_text(label, "12:01");
    refresh();
    ui_display_get_stats(display.disp, &s);
    // One area: label width 30 minus 16 px of unchanged "12:0", plus 2 px ahead of the changed
    // glyph, gives 16 px × 6 rows = 96 pixels.
    EXPECT_EQ(s.last_area_count, 1u);
    // "12:0" (4 glyphs of 4 px) stays: the label's box from 2 px before the changed glyph on.
    EXPECT_EQ(s.last_pixel_count, (30u - 16u + 2u) * 6u);
    // The marker survived, so the frame buffer outside the redrawn area was left untouched.
    EXPECT_EQ(display.buf[0], 0x5A);
    // Restored so the comparison with a full redraw below can match byte for byte.
    display.buf[0] = 0x30; // what the background gives there (blue byte of 0x102030)
    // What was redrawn equals drawing the whole picture again.
    std::vector<uint8_t> partial = display.buf;
    ui_area_t all{0, 0, 71, 15};
    ui_display_invalidate_area(display.disp, &all);
    refresh();
    // Drawing only the changed area must give exactly the same frame as drawing the whole picture.
    EXPECT_EQ(partial, display.buf);
    ui_label_set_text(label, "9:59"); // shorter text, same box: the whole label
    refresh();
    ui_display_get_stats(display.disp, &s);
    // 30 × 6 = 180: the whole label box is redrawn.
    EXPECT_EQ(s.last_pixel_count, 30u * 6u);
    ui_label_set_text(label, "9:59"); // same text: nothing to do
    refresh();
    ui_display_get_stats(display.disp, &s);
    // Frames drawn: the first, "12:01", the full redraw, and "9:59". The unchanged text added no
    // fifth.
    EXPECT_EQ(s.refresh_count, 4u);
}

// A change costs what it touches: a drawing value redraws one object and re-resolves nothing
// else; an inherited value re-resolves the subtree below it only; a label that keeps its size
// lays nothing out.
TEST_F(Render, ChangesTouchOnlyWhatTheyAffect) {
    // A row with two items: left, which holds a box and a label, and right, a box.
    ui_obj_t* col = ui_obj_create(screen);
    ui_obj_set_size(col, 72, 16);
    ui_obj_set_flex_flow(col, UI_FLEX_FLOW_ROW);
    ui_obj_t* left = ui_obj_create(col);
    ui_obj_t* a = box(left, 10, 4, 0x0000FF);
    ui_obj_t* label = ui_label_create(left);
    ui_label_set_text(label, "12:00");
    ui_obj_t* right = box(col, 10, 4, 0x00FF00);
    refresh();
    // kCacheValid marks an object whose resolved style values are still current.
    auto cached = [](ui_obj_t* o) { return (o->iflags & ui::kCacheValid) != 0; };
    for(ui_obj_t* o : {col, left, a, label, right}) ASSERT_TRUE(cached(o));

    ui_obj_set_style_bg_color(a, ui_color_hex(0xFF0000), UI_PART_MAIN);
    // A background colour is not inherited, so no other object loses its resolved values.
    EXPECT_TRUE(cached(right) && cached(label) && cached(left));
    EXPECT_FALSE(display.disp->layout_dirty);
    refresh();
    ui_display_stats_t s;
    ui_display_get_stats(display.disp, &s);
    // Only a's 10 × 4 box is redrawn.
    EXPECT_EQ(s.last_pixel_count, 10u * 4u);
    EXPECT_EQ(px(0, 0), 0xFF0000u);

    ui_obj_set_style_text_color(left, ui_color_hex(0x00FFFF), UI_PART_MAIN);
    // Text colour is inherited, so the label below left must resolve again.
    EXPECT_FALSE(cached(label)) << "inherits the text colour";
    EXPECT_TRUE(cached(right)) << "outside the subtree";

    // Same width, so the row has no reason to lay out again.
    ui_label_set_text(label, "12:01"); // same width in this font
    EXPECT_FALSE(display.disp->layout_dirty);
    // Wider text makes the label grow, which marks layout dirty.
    ui_label_set_text(label, "12:01:30");
    EXPECT_TRUE(display.disp->layout_dirty);
    ui_area_t before;
    ui_obj_get_coords(right, &before);
    // 10 + 5 * 4 is the box's width plus five 4 px glyphs. Reading the coordinates after the
    // change shows right was moved past the wider label.
    EXPECT_GT(before.x1, 10 + 5 * 4) << "the row placed its items again";
}

// Changing a shared style re-resolves the objects using it and the descendants inheriting the
// changed value; every other object keeps its resolved values.
TEST_F(Render, SharedStyleChangeReResolvesItsUsersOnly) {
    ui_style_t shared;
    ui_style_init(&shared);
    ui_style_set_bg_color(&shared, ui_color_hex(0x0000FF));
    ui_style_set_bg_opa(&shared, UI_OPA_COVER);
    ui_style_set_text_color(&shared, ui_color_hex(0xFFFFFF));
    ui_obj_t* user = ui_obj_create(screen);
    ui_obj_set_size(user, 30, 12);
    // Only user takes the shared style. The label inherits its text colour, and other uses
    // neither.
    ui_obj_add_style(user, &shared, UI_PART_MAIN);
    ui_obj_t* label = ui_label_create(user);
    ui_label_set_text(label, "88");
    ui_obj_t* other = box(screen, 10, 4, 0x00FF00);
    ui_obj_set_pos(other, 40, 0);
    refresh();
    // Counts pixels of one colour in columns x1..x2 over rows 0..11, the height of user.
    auto count = [&](int x1, int x2, uint32_t color) {
        int n = 0;
        for(int y = 0; y < 12; y++)
            for(int x = x1; x <= x2; x++) n += px(x, y) == color;
        return n;
    };
    ASSERT_GT(count(0, 29, 0xFFFFFF), 0);

    ui_style_set_bg_color(&shared, ui_color_hex(0x202020));
    ui_style_set_text_color(&shared, ui_color_hex(0xFF0000));
    // cache_fills counts style resolutions, so the difference below shows how many objects were
    // resolved again.
    const uint32_t fills = ui::globals().cache_fills;
    // A full-screen invalidation makes every object draw. A resolution count of 2 therefore comes
    // from the style change, not from drawing.
    ui_obj_invalidate(screen); // everything is drawn again
    refresh();
    EXPECT_EQ(ui::globals().cache_fills - fills, 2u) << "the user and its label only";
    // (29, 11) is user's bottom-right pixel, outside the label text.
    EXPECT_EQ(px(29, 11), 0x202020u);
    EXPECT_GT(count(0, 29, 0xFF0000), 0) << "the label inherits the new text colour";
    EXPECT_EQ(count(0, 29, 0xFFFFFF), 0);
    // other still draws its own green.
    EXPECT_EQ(px(40, 0), 0x00FF00u);
    // user is deleted before the stack style is reset, because it still refers to it.
    ui_obj_delete(user);
    ui_style_reset(&shared);
}

TEST_F(Render, RecolouredRunContinuesAcrossLines) {
    ui_obj_t* label = ui_label_create(screen);
    ui_obj_set_style_text_font(label, &ui_font_tiny_6, UI_PART_MAIN);
    ui_obj_set_style_text_color(label, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
    ui_label_set_recolor(label, true);
    // The red run opens with "#FF0000 " and closes at the lone '#' on the second line, so it spans
    // the newline.
    ui_label_set_text(label, "#FF0000 HH\nHH# HH");
    refresh();
    // Counts pixels of one colour in the rectangle from x1..x2 and y1..y2.
    auto count = [&](int y1, int y2, int x1, int x2, uint32_t color) {
        int n = 0;
        for(int y = y1; y <= y2; y++)
            for(int x = x1; x <= x2; x++) n += px(x, y) == color;
        return n;
    };
    // Rows 0..5 are the first 6 px line. x 0..7 covers its first two 4 px glyphs.
    EXPECT_GT(count(0, 5, 0, 7, 0xFF0000), 0);
    EXPECT_GT(count(6, 11, 0, 7, 0xFF0000), 0) << "the run goes on after the newline";
    EXPECT_EQ(count(6, 11, 0, 7, 0xFFFFFF), 0);
    EXPECT_GT(count(6, 11, 12, 19, 0xFFFFFF), 0) << "after the closing '#' the label colour is back";
    EXPECT_EQ(count(6, 11, 12, 19, 0xFF0000), 0);
}

TEST_F(Render, MovedObjectRedrawsOldAndNewPlace) {
    ui_obj_t* b = box(screen, 4, 4);
    refresh();
    // Moves the 4 × 4 box from (0, 0) to (20, 8), so the old and new places do not overlap.
    ui_obj_set_pos(b, 20, 8);
    refresh();
    ui_display_stats_t s;
    ui_display_get_stats(display.disp, &s);
    // Two separate 4 × 4 areas: 16 pixels each.
    EXPECT_EQ(s.last_pixel_count, 2u * 16u);
    EXPECT_EQ(px(0, 0), 0u) << "old place cleared";
    EXPECT_EQ(px(20, 8), 0xFFFFFFu);
}

TEST_F(Render, LayersDrawInOrder) {
    // Each layer gets a full-height box of a different width. At each probed x, the layer drawn
    // last wins.
    box(ui_display_get_layer_bottom(display.disp), 72, 16, 0x0000FF);
    ui_obj_t* s = box(screen, 10, 16, 0x00FF00);
    ui_obj_t* top = box(ui_display_get_layer_top(display.disp), 5, 16, 0xFF0000);
    box(ui_display_get_layer_sys(display.disp), 2, 16, 0xFFFFFF);
    (void)s;
    (void)top;
    refresh();
    // Drawing order is bottom, screen, top, then sys. At x 0 all four overlap and sys's white
    // wins; at x 3 top's red, at x 7 the screen's green, at x 40 only the bottom layer.
    EXPECT_EQ(px(0, 0), 0xFFFFFFu);
    EXPECT_EQ(px(3, 0), 0xFF0000u);
    EXPECT_EQ(px(7, 0), 0x00FF00u);
    EXPECT_EQ(px(40, 0), 0x0000FFu);
}

struct BlendCase {
    ui_blend_mode_t mode;
    ui_opa_t opa;
    uint32_t under, over, expected;
};

class BlendModes : public UiTest, public ::testing::WithParamInterface<BlendCase> {};

// Two 8 × 8 boxes at the same place; the second is blended onto the first with the case's mode and
// opacity.
TEST_P(BlendModes, CombineWithWhatIsBelow) {
    box(screen, 8, 8, GetParam().under);
    ui_obj_t* o = box(screen, 8, 8, GetParam().over);
    ui_obj_set_style_bg_opa(o, GetParam().opa, UI_PART_MAIN);
    ui_obj_set_style_blend_mode(o, GetParam().mode, UI_PART_MAIN);
    refresh();
    EXPECT_EQ(px(3, 3), GetParam().expected);
}

// Additive clamps each channel at 0xFF: 0x80 + 0x90 → 0xFF, 0x80 + 0x10 = 0x90. Multiply scales by
// the top colour: 0x80 × 0xFF / 255 = 0x80. Opacity 0 leaves the colour below.
INSTANTIATE_TEST_SUITE_P(Modes, BlendModes,
                         ::testing::Values(BlendCase{UI_BLEND_NORMAL, 255, 0x102030, 0xA0B0C0, 0xA0B0C0},
                                           BlendCase{UI_BLEND_NORMAL, 128, 0x000000, 0xFEFEFE, 0x7F7F7F},
                                           BlendCase{UI_BLEND_ADDITIVE, 255, 0x808080, 0x90A010, 0xFFFF90},
                                           BlendCase{UI_BLEND_ADDITIVE, 128, 0x100000, 0x400000, 0x300000},
                                           BlendCase{UI_BLEND_MULTIPLY, 255, 0x80FF40, 0xFF80FF, 0x808040},
                                           BlendCase{UI_BLEND_MULTIPLY, 0, 0x80FF40, 0x000000, 0x80FF40}));

TEST_F(Render, ObjectOpacityAppliesToChildrenAndHiddenSkips) {
    ui_obj_t* parent = box(screen, 20, 8, 0xFFFFFF);
    ui_obj_set_style_opa(parent, 51, UI_PART_MAIN); // 20 %
    ui_obj_t* child = box(parent, 4, 4, 0xFFFFFF);
    (void)child;
    ui_obj_t* hidden = box(screen, 4, 4, 0xFF0000);
    ui_obj_set_pos(hidden, 30, 0);
    ui_obj_add_flag(hidden, UI_OBJ_FLAG_HIDDEN);
    refresh();
    // The parent draws at 20 %: 51 = 0x33. The child adds its own 20 % on top: 51 + (255 - 51) ×
    // 0.2 ≈ 92 = 0x5C. So opacity applies to each descendant, not once to the group.
    EXPECT_EQ(px(1, 1), 0x5C5C5Cu) << "child at 20 % over its parent at 20 % over black";
    EXPECT_EQ(px(10, 1), 0x333333u);
    // The hidden box is neither drawn nor leaves any trace until its flag is removed.
    EXPECT_EQ(px(31, 1), 0u);
    ui_obj_remove_flag(hidden, UI_OBJ_FLAG_HIDDEN);
    refresh();
    EXPECT_EQ(px(31, 1), 0xFF0000u);
}

TEST_F(Render, RadiusRoundsCornersAndL8Luminance) {
    test::TestDisplay grey;
    // A second display with one grey byte per pixel, so buf indices are y × 16 + x.
    grey.create(16, 16, UI_COLOR_FORMAT_L8);
    ui_obj_t* b = box(ui_display_get_screen_active(grey.disp), 16, 16, 0x00FF00);
    ui_obj_set_style_radius(b, 4, UI_PART_MAIN);
    ui_display_refresh_now(grey.disp);
    // Pixel (0, 0) lies outside the 4 px corner arc and stays at the cleared value.
    EXPECT_EQ(grey.buf[0], 0) << "corner outside the radius";
    EXPECT_EQ(grey.buf[8 * 16 + 8], ui_color_luminance(ui_color_hex(0x00FF00)));
    // Index 8 × 16 + 0 is the middle of the left edge, which no corner arc touches.
    EXPECT_EQ(grey.buf[8 * 16 + 0], grey.buf[8 * 16 + 8]) << "edge middle is inside";
}

TEST_F(Render, FlushGetsWholeBufferAndWaitsForReady) {
    struct Ctx {
        ui_area_t area{};
        int calls = 0;
    } ctx;
    std::vector<uint8_t> buf(10 * 10 * 3);
    // The flush callback records the area and counts calls but never calls ui_display_flush_ready,
    // so the frame stays in flight.
    ui_display_t* d = ui_display_create(
        10, 10, UI_COLOR_FORMAT_RGB888, buf.data(),
        [](ui_display_t*, const ui_area_t* area, uint8_t*, void* c) {
            auto* x = static_cast<Ctx*>(c);
            x->area = *area;
            x->calls++; // not ready yet
        },
        &ctx);
    // The first frame sends the whole 10 × 10 buffer, area 0..9 on both axes.
    ui_display_refresh_now(d);
    EXPECT_EQ(ctx.calls, 1);
    EXPECT_EQ(ctx.area.x2, 9);
    EXPECT_EQ(ctx.area.y2, 9);
    box(ui_display_get_screen_active(d), 2, 2);
    ui_display_refresh_now(d);
    // A new object dirties the screen, but no flush starts while the previous one is still
    // pending.
    EXPECT_EQ(ctx.calls, 1) << "no new frame while the last one is being sent";
    // Marking the flush done lets the next refresh send the waiting frame.
    ui_display_flush_ready(d);
    ui_display_refresh_now(d);
    EXPECT_EQ(ctx.calls, 2);
    ui_display_delete(d);
}

} // namespace
