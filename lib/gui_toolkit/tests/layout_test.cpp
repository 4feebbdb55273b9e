// Layout: sizes (pixels, percent, content), alignment, flex placement, grow, gaps, margins.
#include <functional>
#include <random>

#include "fixture.h"
#include "internal.h"

namespace {

using Layout = UiTest;

// Absolute-or-relative position and size as the getters report them, kept together so one macro
// can compare all four.
struct Geometry {
    ui_coord_t x, y, w, h;
};

Geometry geo(ui_obj_t* o) {
    return {ui_obj_get_x(o), ui_obj_get_y(o), ui_obj_get_width(o), ui_obj_get_height(o)};
}

// Wrapped in do/while(0) so it acts as one statement, even after an unbraced if. #obj puts the
// variable name into each failure message.
#define EXPECT_GEO(obj, X, Y, W, H)                                                                                    \
    do {                                                                                                               \
        Geometry g_ = geo(obj);                                                                                        \
        EXPECT_EQ(g_.x, X) << #obj " x";                                                                               \
        EXPECT_EQ(g_.y, Y) << #obj " y";                                                                               \
        EXPECT_EQ(g_.w, W) << #obj " width";                                                                           \
        EXPECT_EQ(g_.h, H) << #obj " height";                                                                          \
    } while(0)

TEST_F(Layout, PercentContentAndMaxWidth) {
    ui_obj_t* parent = ui_obj_create(screen);
    // 60 × 12 with padding 2 leaves a 56 × 8 content box.
    ui_obj_set_size(parent, 60, 12);
    ui_obj_set_style_pad_all(parent, 2, UI_PART_MAIN);
    ui_obj_t* half = ui_obj_create(parent);
    ui_obj_set_size(half, UI_PCT(50), UI_PCT(100));
    // 50 % of 56 is 28 and 100 % of 8 is 8. The position (2, 2) is the padding.
    EXPECT_GEO(half, 2, 2, 28, 8); // percent of the content box

    ui_obj_t* holder = ui_obj_create(screen); // sized to its content plus padding
    ui_obj_set_style_pad_left(holder, 3, UI_PART_MAIN);
    ui_obj_t* child = box(holder, 10, 4);
    ui_obj_set_pos(child, 5, 1);
    // Content width is the child's right edge, 5 + 10, plus the 3 px left padding. The other sides
    // have no padding, so the height is 1 + 4.
    EXPECT_EQ(ui_obj_get_width(holder), 3 + 5 + 10);
    EXPECT_EQ(ui_obj_get_height(holder), 1 + 4);

    ui_obj_t* label = ui_label_create(screen);
    ui_obj_set_style_text_font(label, &ui_font_tiny_6, UI_PART_MAIN);
    ui_label_set_text(label, "ABCDEFGHIJ");
    // Unconstrained, ten 4 px glyphs give 40 px.
    EXPECT_EQ(ui_obj_get_width(label), 10 * 4);
    ui_obj_set_style_max_width(label, 22, UI_PART_MAIN);
    // Wrapped at 22 px: five 4 px glyphs per line, the width is the widest line.
    EXPECT_EQ(ui_obj_get_width(label), 20);
    // Ten glyphs at five per line make two 6 px lines.
    EXPECT_EQ(ui_obj_get_height(label), 6 * 2) << "clamped label wraps onto a second line";
}

// The expected x and y are relative to the parent.
struct AlignCase {
    ui_align_t align;
    ui_coord_t x, y;
};

class AlignTest : public UiTest, public ::testing::WithParamInterface<AlignCase> {};

// The parent has 1 px padding on a 30 × 12 box. The child is 6 × 4 and aligned with an x offset of
// 1.
TEST_P(AlignTest, PlacesChildInParent) {
    ui_obj_t* parent = ui_obj_create(screen);
    ui_obj_set_pos(parent, 20, 0);
    ui_obj_set_size(parent, 30, 12);
    ui_obj_set_style_pad_all(parent, 1, UI_PART_MAIN);
    ui_obj_t* child = box(parent, 6, 4);
    ui_obj_align(child, GetParam().align, 1, 0);
    EXPECT_EQ(ui_obj_get_x(child), GetParam().x);
    EXPECT_EQ(ui_obj_get_y(child), GetParam().y);
}

// Inner alignments use the content box plus the offset: centre x = 1 + (28 - 6) / 2 + 1 = 13,
// bottom-right x = 30 - 1 - 6 + 1 = 24. Outer ones ignore padding: OUT_LEFT_MID x = -6 + 1 = -5.
INSTANTIATE_TEST_SUITE_P(Alignments, AlignTest,
                         ::testing::Values(AlignCase{UI_ALIGN_TOP_LEFT, 2, 1}, AlignCase{UI_ALIGN_CENTER, 13, 4},
                                           AlignCase{UI_ALIGN_BOTTOM_RIGHT, 24, 7},
                                           AlignCase{UI_ALIGN_RIGHT_MID, 24, 4}, AlignCase{UI_ALIGN_TOP_MID, 13, 1},
                                           // Outside alignments touch the parent's outer edge.
                                           AlignCase{UI_ALIGN_OUT_LEFT_MID, -5, 4},
                                           AlignCase{UI_ALIGN_OUT_BOTTOM_LEFT, 1, 12},
                                           AlignCase{UI_ALIGN_OUT_RIGHT_TOP, 31, 0}));

TEST_F(Layout, FlexRowGapsGrowAndMargins) {
    ui_obj_t* row = ui_obj_create(screen);
    ui_obj_set_size(row, 70, 10);
    ui_obj_set_flex_flow(row, UI_FLEX_FLOW_ROW);
    ui_obj_set_style_pad_column(row, 2, UI_PART_MAIN);
    ui_obj_t* a = box(row, 10, 4);
    ui_obj_t* b = box(row, 5, 6);
    // b takes all space left over on the main axis after the fixed items, gaps and margins.
    ui_obj_set_flex_grow(b, 1);
    ui_obj_t* c = box(row, 8, 10);
    // A negative left margin pulls c 3 px back toward b.
    ui_obj_set_style_margin_left(c, -3, UI_PART_MAIN);
    ui_obj_t* skipped = box(row, 50, 2);
    // Kept out of flex placement; it stays at its own position (0, 0).
    ui_obj_add_flag(skipped, UI_OBJ_FLAG_IGNORE_LAYOUT);
    ui_obj_t* hidden = box(row, 50, 2);
    // A hidden item takes no space and adds no gap.
    ui_obj_add_flag(hidden, UI_OBJ_FLAG_HIDDEN);
    // 70 = 10 + 2 + grow + 2 - 3 + 8  => grow = 51
    EXPECT_GEO(a, 0, 0, 10, 4);
    // b starts after a's 10 px plus the 2 px gap.
    EXPECT_GEO(b, 12, 0, 51, 6);
    // 12 + 51 + 2 - 3 = 62, and 62 + 8 ends exactly at the row's 70 px.
    EXPECT_GEO(c, 62, 0, 8, 10);
    EXPECT_GEO(skipped, 0, 0, 50, 2);
}

TEST_F(Layout, FlexColumnCrossAndTrackPlacement) {
    ui_obj_t* col = ui_obj_create(screen);
    ui_obj_set_size(col, 40, 16);
    ui_obj_set_flex_flow(col, UI_FLEX_FLOW_COLUMN);
    // Main axis (vertical) centred, items at the end of their track, track centred across the
    // column.
    ui_obj_set_flex_align(col, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_END, UI_FLEX_ALIGN_CENTER);
    ui_obj_t* wide = box(col, 20, 4);
    ui_obj_t* narrow = box(col, 6, 4);
    // Track (20 wide) centred in 40; items at the track's end; 8 px column centred in 16.
    EXPECT_GEO(wide, 10, 4, 20, 4);
    // End of the track is 10 + 20 = 30, so the 6 px item starts at 24.
    EXPECT_GEO(narrow, 24, 8, 6, 4);
}

struct MainPlaceCase {
    ui_flex_align_t place;
    ui_coord_t x0, x1, x2;
};

class FlexMainPlace : public UiTest, public ::testing::WithParamInterface<MainPlaceCase> {};

TEST_P(FlexMainPlace, DistributesFreeSpace) {
    ui_obj_t* row = ui_obj_create(screen);
    ui_obj_set_size(row, 40, 4);
    ui_obj_set_flex_flow(row, UI_FLEX_FLOW_ROW);
    ui_obj_set_flex_align(row, GetParam().place, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_START);
    ui_obj_t* items[3];
    for(auto& it : items) it = box(row, 4, 4);
    // 28 px free: SPACE_EVENLY gives four gaps of 7 (7, 18, 29); SPACE_BETWEEN two of 14 (0, 18,
    // 36). SPACE_AROUND gives each item 28 / 3 = 9 px in whole pixels, half on each side, so 4,
    // 4+4+9 = 17, 30, and the leftover pixel is unused.
    EXPECT_EQ(ui_obj_get_x(items[0]), GetParam().x0);
    EXPECT_EQ(ui_obj_get_x(items[1]), GetParam().x1);
    EXPECT_EQ(ui_obj_get_x(items[2]), GetParam().x2);
}

// 40 px, three 4 px items: 28 px free.
INSTANTIATE_TEST_SUITE_P(Places, FlexMainPlace,
                         ::testing::Values(MainPlaceCase{UI_FLEX_ALIGN_START, 0, 4, 8},
                                           MainPlaceCase{UI_FLEX_ALIGN_END, 28, 32, 36},
                                           MainPlaceCase{UI_FLEX_ALIGN_CENTER, 14, 18, 22},
                                           MainPlaceCase{UI_FLEX_ALIGN_SPACE_EVENLY, 7, 18, 29},
                                           MainPlaceCase{UI_FLEX_ALIGN_SPACE_AROUND, 4, 17, 30},
                                           MainPlaceCase{UI_FLEX_ALIGN_SPACE_BETWEEN, 0, 18, 36}));

TEST_F(Layout, TranslationMovesObjectAndChildren) {
    ui_obj_t* parent = box(screen, 20, 8);
    ui_obj_set_pos(parent, 4, 2);
    // The translation moves the drawn box 2 px down without changing the position set above.
    ui_obj_set_style_translate_y(parent, 2, UI_PART_MAIN);
    ui_obj_t* child = box(parent, 2, 2);
    ui_area_t a;
    ui_obj_get_coords(child, &a);
    // The coordinates are absolute and include the parent's translation: x 4 from the parent's
    // position, y 2 + 2 = 4.
    EXPECT_EQ(a.x1, 4);
    EXPECT_EQ(a.y1, 4);
}

TEST_F(Layout, WrappedLabelGrowsInFlexColumn) {
    ui_obj_t* col = ui_obj_create(screen);
    // The column sizes its height to its content, so it follows the label's wrapped height.
    ui_obj_set_size(col, 30, UI_SIZE_CONTENT);
    ui_obj_set_flex_flow(col, UI_FLEX_FLOW_COLUMN);
    ui_obj_t* label = ui_label_create(col);
    ui_obj_set_width(label, UI_PCT(100));
    ui_obj_set_style_text_font(label, &ui_font_tiny_6, UI_PART_MAIN);
    ui_obj_set_style_text_line_space(label, 1, UI_PART_MAIN);
    ui_label_set_text(label, "ONE TWO THREE"); // 4 px glyphs: "ONE TWO" = 28 px fits 30
    // "THREE" wraps to a second line: two 6 px lines plus the 1 px line space.
    EXPECT_EQ(ui_obj_get_height(label), 6 + 1 + 6);
    EXPECT_EQ(ui_obj_get_height(col), 13);
}

// Incremental layout and redraw against doing everything from scratch: after random changes of
// the kinds the screens make, every box and every pixel must be what a full layout and a full
// redraw give.
TEST_F(Layout, IncrementalMatchesFromScratch) {
    // A fixed seed makes every run apply the same sequence of changes, so a failing step can be
    // reproduced.
    std::mt19937 rng(20261214);
    // Returns 0..n-1.
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    // Applied only in the focused state; toggling focus changes padding, text colour and
    // background at once.
    ui_style_t focused;
    ui_style_init(&focused);
    ui_style_set_pad_left(&focused, 3);
    ui_style_set_text_color(&focused, ui_color_hex(0xFF0000));
    ui_style_set_bg_opa(&focused, UI_OPA_COVER);
    ui_style_set_bg_color(&focused, ui_color_hex(0x202080));

    ui_obj_t* col = ui_obj_create(screen);
    ui_obj_set_size(col, 50, 16);
    ui_obj_set_flex_flow(col, UI_FLEX_FLOW_COLUMN);
    ui_obj_set_style_text_font(col, &ui_font_tiny_6, UI_PART_MAIN);
    std::vector<ui_obj_t*> rows, labels, boxes;
    for(int i = 0; i < 4; i++) {
        ui_obj_t* row = ui_obj_create(col);
        ui_obj_set_size(row, UI_PCT(100), UI_SIZE_CONTENT);
        ui_obj_set_flex_flow(row, UI_FLEX_FLOW_ROW);
        ui_obj_add_style(row, &focused, UI_STATE_FOCUSED);
        ui_obj_t* l = ui_label_create(row);
        ui_label_set_text(l, "AB");
        // Odd rows let the label grow and even rows don't, so both flex paths are exercised.
        ui_obj_set_flex_grow(l, uint8_t(i % 2));
        ui_obj_t* b = box(row, 4, 3, 0x00FF00);
        rows.push_back(row);
        labels.push_back(l);
        boxes.push_back(b);
    }
    ui_obj_t* side = box(screen, 10, 6, 0x808080);
    ui_obj_align(side, UI_ALIGN_RIGHT_MID, -2, 0);
    ui_obj_t* side_label = ui_label_create(side);
    ui_obj_center(side_label);
    // Drawn outside their parents' boxes: moved with the last row and scrolled with the column.
    ui_obj_add_flag(side, UI_OBJ_FLAG_OVERFLOW_VISIBLE);
    // A child aligned outside side's left edge; it only shows because side has OVERFLOW_VISIBLE.
    ui_obj_align(box(side, 2, 2, 0xFFFF00), UI_ALIGN_OUT_LEFT_MID, 0, 0);
    ui_obj_add_flag(col, UI_OBJ_FLAG_OVERFLOW_VISIBLE);
    ui_obj_add_flag(rows[3], UI_OBJ_FLAG_OVERFLOW_VISIBLE);
    ui_obj_t* outside = box(rows[3], 3, 2, 0xFF00FF);
    // Out of flex placement and aligned past rows[3]'s right edge, so it moves with that row but
    // is not placed by it.
    ui_obj_add_flag(outside, UI_OBJ_FLAG_IGNORE_LAYOUT);
    ui_obj_align(outside, UI_ALIGN_OUT_RIGHT_MID, 1, 0);

    // Collects coordinates in depth-first tree order. Hidden objects are skipped but their
    // children are still visited, so both runs yield lists that line up index by index.
    std::function<void(ui_obj_t*, std::vector<ui_area_t>&)> boxes_of = [&](ui_obj_t* o, std::vector<ui_area_t>& out) {
        if(!(o->flags & UI_OBJ_FLAG_HIDDEN)) out.push_back(o->coords);
        for(uint32_t i = 0; i < o->child_count; i++) boxes_of(o->children[i], out);
    };
    // Clears both measure flags and the style-cache flag and marks placement dirty on the whole
    // subtree. Together with layout_dirty, the next refresh has to recompute everything instead of
    // reusing results.
    std::function<void(ui_obj_t*)> forget = [&](ui_obj_t* o) {
        o->iflags =
            uint16_t((o->iflags & ~(ui::kMeasureValid0 | ui::kMeasureValid1 | ui::kCacheValid)) | ui::kPlaceDirty);
        for(uint32_t i = 0; i < o->child_count; i++) forget(o->children[i]);
    };
    // Includes the empty string and an embedded newline, which change a label's height as well as
    // its width.
    const char* texts[] = {"", "A", "AB", "ABCD", "W W W W", "12:00", "1\n2"};
    for(int step = 0; step < 300; step++) {
        int i = pick(4);
        // Nine kinds of change: label text, box size, row hidden, row focus, column row gap,
        // column font, scroll, side label text, and side translation.
        switch(pick(9)) {
        case 0: ui_label_set_text(labels[i], texts[pick(7)]); break;
        case 1: ui_obj_set_size(boxes[i], 1 + pick(12), 1 + pick(5)); break;
        case 2:
            if(ui_obj_has_flag(rows[i], UI_OBJ_FLAG_HIDDEN))
                ui_obj_remove_flag(rows[i], UI_OBJ_FLAG_HIDDEN);
            else
                ui_obj_add_flag(rows[i], UI_OBJ_FLAG_HIDDEN);
            break;
        case 3:
            if(ui_obj_has_state(rows[i], UI_STATE_FOCUSED))
                ui_obj_remove_state(rows[i], UI_STATE_FOCUSED);
            else
                ui_obj_add_state(rows[i], UI_STATE_FOCUSED);
            break;
        case 4: ui_obj_set_style_pad_row(col, pick(3), UI_PART_MAIN); break;
        case 5: ui_obj_set_style_text_font(col, pick(2) ? &ui_font_tiny_6 : &ui_font_tiny5_8, UI_PART_MAIN); break;
        case 6: ui_obj_scroll_to(col, 0, pick(8)); break;
        case 7: ui_label_set_text(side_label, texts[pick(7)]); break;
        case 8: ui_obj_set_style_translate_y(side, pick(3) - 1, UI_PART_MAIN); break;
        }
        // Compares only on every third step, so changes accumulate between checks.
        if(step % 3) continue;
        refresh();
        std::vector<ui_area_t> incremental, scratch;
        boxes_of(screen, incremental);
        // Snapshot of the incrementally drawn frame, taken before the from-scratch pass overwrites
        // the buffer.
        std::vector<uint8_t> pixels = display.buf;
        forget(screen);
        display.disp->layout_dirty = true;
        ui_area_t all{0, 0, 71, 15};
        // Invalidating the whole 72 × 16 screen forces every pixel to be redrawn, not just the
        // dirty areas.
        ui_display_invalidate_area(display.disp, &all);
        refresh();
        boxes_of(screen, scratch);
        ASSERT_EQ(incremental.size(), scratch.size());
        for(size_t k = 0; k < scratch.size(); k++)
            ASSERT_TRUE(ui::area_equal(incremental[k], scratch[k])) << "step " << step << ", object " << k;
        ASSERT_EQ(pixels, display.buf) << "step " << step;
    }
    // col is deleted before the stack-allocated style is reset, because the rows still refer to
    // it.
    ui_obj_delete(col);
    ui_style_reset(&focused);
}

} // namespace
