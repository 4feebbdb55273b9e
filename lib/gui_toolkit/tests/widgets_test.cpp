// Object tree and classes, labels, bar, canvas, focus groups and scrolling.
#include <atomic>
#include <chrono>
#include <thread>

#include "fixture.h"

namespace {

using Objects = UiTest;

// A class derived from the plain object, as the GUI service's widget base, and one derived
// from that, as a module.
struct WidgetData {
    // Set by the widget constructor; the module constructor reads it to show base data is ready
    // first.
    int marker;
};
struct ModuleData {
    int value;
};
// Points at the running test's call log; the captureless class callbacks can reach it only through
// a global, so the test sets it before creating objects.
std::vector<std::string>* g_calls;

// A class based on the plain object, carrying a WidgetData slice and defaulting to 100 % of its
// parent's size, which the test reads as 72 px on its screen.
const ui_class_t widget_class = {
    &ui_obj_class,
    "widget",
    sizeof(WidgetData),
    UI_PCT(100),
    UI_PCT(100),
    [](ui_obj_t* o) {
        // ui_obj_class_data returns the slice belonging to the named class within the object's
        // data.
        static_cast<WidgetData*>(ui_obj_class_data(o, &widget_class))->marker = 7;
        g_calls->push_back("widget+");
    },
    [](ui_obj_t*) { g_calls->push_back("widget-"); },
    nullptr,
};
// Zero width and height here leave the defaults to the base class, as the width check in the test
// expects.
const ui_class_t module_class = {
    &widget_class,
    "module",
    sizeof(ModuleData),
    0,
    0,
    [](ui_obj_t* o) {
        // The base constructor has already run.
        auto* w = static_cast<WidgetData*>(ui_obj_class_data(o, &widget_class));
        // The marker of 7 gives 14.
        static_cast<ModuleData*>(ui_obj_class_data(o, &module_class))->value = w->marker * 2;
        g_calls->push_back("module+");
    },
    [](ui_obj_t*) { g_calls->push_back("module-"); },
    nullptr,
};

// Covers class membership through ancestors, per-class data, and deletion order and events.
TEST_F(Objects, ClassHierarchyDataAndDeletion) {
    std::vector<std::string> calls;
    g_calls = &calls;
    ui_obj_t* m = ui_obj_class_create(&module_class, screen);
    EXPECT_TRUE(ui_obj_has_class(m, &widget_class));
    EXPECT_TRUE(ui_obj_has_class(m, &ui_obj_class));
    EXPECT_FALSE(ui_obj_has_class(m, &ui_label_class));
    // check_type matches only the object's own class, not a base, unlike has_class.
    EXPECT_FALSE(ui_obj_check_type(m, &widget_class));
    EXPECT_EQ(static_cast<ModuleData*>(ui_obj_class_data(m, &module_class))->value, 14);
    EXPECT_EQ(ui_obj_class_data(m, &ui_label_class), nullptr);
    EXPECT_EQ(ui_obj_get_width(m), 72) << "width default inherited from the widget class";

    int deleted = 0;
    ui_obj_t* child = ui_label_create(m);
    ui_obj_t* grandchild = ui_obj_create(child);
    for(ui_obj_t* o : {m, child, grandchild})
        ui_obj_add_event_cb(
            o, [](ui_event_t* e) { ++*static_cast<int*>(ui_event_get_user_data(e)); }, UI_EVENT_DELETE, &deleted);
    ui_obj_set_user_data(m, &deleted);
    EXPECT_EQ(ui_obj_get_user_data(m), &deleted);
    EXPECT_EQ(ui_obj_get_child_count(screen), 1u);
    ui_obj_delete(m);
    // Three delete events: deleting the module also deletes its child and grandchild.
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(ui_obj_get_child_count(screen), 0u);
    // Constructors run base first, destructors derived first.
    EXPECT_EQ(calls, (std::vector<std::string>{"widget+", "module+", "module-", "widget-"}));
}

TEST_F(Objects, ParentHearsOfEachNewChild) {
    // A container that sizes what is made in it (as a flex layout stretching its children).
    ui_obj_t* parent = ui_obj_create(screen);
    std::vector<ui_obj_t*> created;
    ui_obj_add_event_cb(
        parent,
        [](ui_event_t* e) {
            // The event parameter is the newly created child.
            auto* child = static_cast<ui_obj_t*>(ui_event_get_param(e));
            static_cast<std::vector<ui_obj_t*>*>(ui_event_get_user_data(e))->push_back(child);
            ui_obj_set_width(child, UI_PCT(100));
        },
        UI_EVENT_CHILD_CREATED, &created);
    ui_obj_t* a = ui_label_create(parent);
    ui_obj_t* grandchild = ui_obj_create(a);
    ui_obj_t* b = ui_obj_create(parent);
    // The grandchild made inside a did not reach this handler.
    EXPECT_EQ(created, (std::vector<ui_obj_t*>{a, b})) << "direct children only";
    EXPECT_NE(grandchild, nullptr);
    // The handler's 100 % width resolves against the parent's content area.
    EXPECT_EQ(ui_obj_get_width(a), ui_obj_get_content_width(parent));
}

TEST_F(Objects, LabelOwnsOrBorrowsText) {
    ui_obj_t* label = ui_label_create(screen);
    char buf[16] = "first";
    ui_label_set_text(label, buf);
    strcpy(buf, "changed");
    // ui_label_set_text copies, so editing buf afterwards does not reach the label.
    EXPECT_STREQ(ui_label_get_text(label), "first") << "copied";
    ui_label_set_text_static(label, buf);
    // The static setter keeps the caller's pointer, so that buffer has to stay alive and unchanged
    // while the label shows it.
    EXPECT_EQ(ui_label_get_text(label), buf) << "borrowed pointer";
    ui_label_set_text_fmt(label, "%d:%02d", 1, 5);
    EXPECT_STREQ(ui_label_get_text(label), "1:05");
    // Recolour commands take no width once recolouring is on.
    ui_obj_set_style_text_font(label, &ui_font_tiny_6, UI_PART_MAIN);
    ui_label_set_text(label, "#FF0000 AB#");
    ui_coord_t raw = ui_obj_get_width(label);
    ui_label_set_recolor(label, true);
    // With recolouring on only "AB" is measured: two glyphs at the 4 px the test expects in
    // tiny_6.
    EXPECT_EQ(ui_obj_get_width(label), 2 * 4);
    EXPECT_GT(raw, 2 * 4);
    // Symbols the interface uses exist in every built-in font.
    for(const char* name : {"tiny_6", "tiny5_8", "cubic_12", "ark_numerals_regular_10", "ark_numerals_condensed_10",
                            "ark_numerals_small_10", "somybmp_7"}) {
        const ui_font_t* f = ui_font_get(name);
        ASSERT_NE(f, nullptr) << name;
        // Codepoints include the two small triangles, infinity and the degree sign.
        for(uint32_t cp : {0x25B9u, 0x25C3u, 0x221Eu, 0xB0u, uint32_t('%'), uint32_t('~')})
            EXPECT_NE(ui_font_get_glyph(f, cp), nullptr) << name << " U+" << std::hex << cp;
    }
    EXPECT_EQ(ui_font_get("nope"), nullptr);
}

TEST_F(Objects, BarIndicatorFollowsValue) {
    ui_obj_t* bar = ui_bar_create(screen);
    ui_obj_set_size(bar, 40, 2);
    ui_obj_set_style_bg_opa(bar, UI_OPA_COVER, UI_PART_INDICATOR);
    ui_obj_set_style_bg_color(bar, ui_color_hex(0x00FF00), UI_PART_INDICATOR);
    ui_bar_set_range(bar, 10, 20);
    ui_bar_set_value(bar, 15);
    refresh();
    // Value 15 in the range 10 to 20 is half, so columns 0 to 19 of the 40-px bar are lit and
    // column 20 is not.
    EXPECT_EQ(px(19, 0), 0x00FF00u);
    EXPECT_EQ(px(20, 0), 0u);
    ui_bar_set_value(bar, 99);
    // 99 is clamped to the top of the range, so the indicator fills all 40 columns.
    EXPECT_EQ(ui_bar_get_value(bar), 20) << "clamped to the range";
    refresh();
    EXPECT_EQ(px(39, 1), 0x00FF00u);
}

TEST_F(Objects, CanvasPixelsFillAndLayer) {
    // 8 × 4 RGB888 pixels, 3 bytes each.
    std::vector<uint8_t> buf(8 * 4 * 3, 0);
    ui_obj_t* canvas = ui_canvas_create(screen);
    ui_canvas_set_buffer(canvas, buf.data(), 8, 4, UI_COLOR_FORMAT_RGB888);
    ui_canvas_fill_bg(canvas, ui_color_hex(0x000080), UI_OPA_COVER);
    ui_canvas_set_px(canvas, 1, 1, ui_color_hex(0x123456), UI_OPA_COVER);
    ui_canvas_set_px(canvas, 99, 1, ui_color_hex(0xFFFFFF), UI_OPA_COVER); // ignored
    EXPECT_EQ(ui_color_to_hex(ui_canvas_get_px(canvas, 1, 1)), 0x123456u);
    // Pixel (1, 1) starts at byte (1 × 8 + 1) × 3 = 27, and its first byte holds blue, 0x56.
    EXPECT_EQ(buf[3 * 9 + 0], 0x56) << "stored blue, green, red";
    ui_canvas_layer_t* layer = ui_canvas_layer_begin(canvas);
    ui_draw_rect_dsc_t rect;
    ui_draw_rect_dsc_init(&rect);
    rect.bg_color = ui_color_hex(0xFF0000);
    rect.border_color = ui_color_hex(0x00FF00);
    rect.border_width = 1;
    // Corners inclusive: columns 4 to 7, rows 0 to 3; with a 1-px border, (4, 1) is border and (5,
    // 1) is fill.
    ui_area_t area{4, 0, 7, 3};
    ui_canvas_draw_rect(layer, &rect, &area);
    ui_draw_line_dsc_t line;
    ui_draw_line_dsc_init(&line);
    line.x1 = 0;
    line.y1 = 3;
    line.x2 = 3;
    line.y2 = 0;
    // A diagonal from (0, 3) to (3, 0); the test expects the default line colour to come out
    // white.
    ui_canvas_draw_line(layer, &line);
    EXPECT_EQ(ui_color_to_hex(ui_canvas_get_px(canvas, 5, 1)), 0x000080u) << "queued until finish";
    // Queued rectangle and line are drawn into the buffer only here.
    ui_canvas_layer_finish(layer);
    EXPECT_EQ(ui_color_to_hex(ui_canvas_get_px(canvas, 5, 1)), 0xFF0000u);
    EXPECT_EQ(ui_color_to_hex(ui_canvas_get_px(canvas, 4, 1)), 0x00FF00u);
    EXPECT_EQ(ui_color_to_hex(ui_canvas_get_px(canvas, 0, 3)), 0xFFFFFFu);
    EXPECT_EQ(ui_color_to_hex(ui_canvas_get_px(canvas, 3, 0)), 0xFFFFFFu);
    refresh();
    EXPECT_EQ(px(5, 1), 0xFF0000u);
    // The canvas sits at the screen origin, so the fill shows where the layer drew nothing.
    EXPECT_EQ(px(0, 0), 0x000080u);

    // Premultiplied ARGB: a half-covered white pixel shows as grey over black.
    std::vector<uint8_t> argb(4, 0);
    ui_obj_t* pm = ui_canvas_create(screen);
    ui_obj_set_pos(pm, 20, 0);
    ui_canvas_set_buffer(pm, argb.data(), 1, 1, UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED);
    ui_canvas_set_px(pm, 0, 0, ui_color_hex(0xFFFFFF), 128);
    // Half coverage of white stores 128 in the colour channels and 128 in alpha; over black that
    // shows as 0x80 grey.
    EXPECT_EQ(argb[0], 128);
    EXPECT_EQ(argb[3], 128);
    refresh();
    EXPECT_EQ(px(20, 0), 0x808080u);
}

// The same text drawn by a label in each long mode, against labels showing what each mode
// should come to.
TEST_F(Objects, LabelLongModesClipAndDots) {
    // max_w of 0 leaves max width unset, so the label takes its text's natural width.
    auto make = [&](ui_coord_t y, const char* text, ui_label_long_mode_t mode, ui_coord_t max_w) {
        ui_obj_t* l = ui_label_create(screen);
        ui_obj_set_pos(l, 0, y);
        ui_obj_set_style_text_font(l, &ui_font_tiny_6, UI_PART_MAIN);
        if(max_w) ui_obj_set_style_max_width(l, max_w, UI_PART_MAIN);
        ui_label_set_long_mode(l, mode);
        ui_label_set_text(l, text);
        return l;
    };
    ui_obj_t* clip = make(0, "ABCDEFGHIJ", UI_LABEL_LONG_CLIP, 22);
    ui_obj_t* dots = make(8, "ABCDEFGHIJ", UI_LABEL_LONG_DOT, 22);
    // An empty label at the origin adds no pixels, so the comparison below is unaffected.
    make(0, "", UI_LABEL_LONG_WRAP, 0);
    // Reference for the clip label: the clipped label's 22 columns must show the same pixels as
    // this label at x 30.
    ui_obj_t* want_clip = make(0, "ABCDEF", UI_LABEL_LONG_WRAP, 0);
    ui_obj_set_x(want_clip, 30);
    ui_obj_t* want_dots = make(8, "AB...", UI_LABEL_LONG_DOT, 0); // fits: drawn as it is
    ui_obj_set_x(want_dots, 30);
    EXPECT_EQ(ui_obj_get_width(clip), 22);
    EXPECT_EQ(ui_obj_get_height(clip), 6) << "one line";
    EXPECT_EQ(ui_obj_get_width(dots), 22);
    refresh();
    // Rows 0 to 5 compare the clip label with its reference and must be blank in columns 22 and
    // 23; rows 8 to 13 compare the dots label with "AB...".
    for(int y = 0; y < 6; y++)
        for(int x = 0; x < 24; x++) {
            EXPECT_EQ(px(x, y), x < 22 ? px(30 + x, y) : 0u) << "clip at " << x << "," << y;
            EXPECT_EQ(px(x, 8 + y), px(30 + x, 8 + y)) << "dots at " << x << "," << y;
        }
    EXPECT_EQ(ui_label_get_long_mode(dots), UI_LABEL_LONG_DOT);
}

TEST_F(Objects, TallBarFillsFromTheBottomInsideItsPadding) {
    // As the status bar's battery: the indicator 3 px from the top, 2 px from the other edges
    // (8 × 16 here, as tall as the test display).
    ui_obj_t* bar = ui_bar_create(screen);
    // Inside the padding the indicator area is columns 2 to 5 and rows 3 to 13, 11 rows high.
    ui_obj_set_size(bar, 8, 16);
    ui_obj_set_style_pad_top(bar, 3, UI_PART_MAIN);
    ui_obj_set_style_pad_bottom(bar, 2, UI_PART_MAIN);
    ui_obj_set_style_pad_left(bar, 2, UI_PART_MAIN);
    ui_obj_set_style_pad_right(bar, 2, UI_PART_MAIN);
    ui_obj_set_style_bg_opa(bar, UI_OPA_COVER, UI_PART_INDICATOR);
    ui_bar_set_value(bar, 50); // 11 rows inside: 5 lit, from row 13 up
    refresh();
    auto column = [&](int x) {
        std::string c;
        for(int y = 0; y < 16; y++) c += px(x, y) ? '#' : '.';
        return c;
    };
    // Half of 11 rows gives the expected 5 lit rows, 9 to 13, filled upward from the bottom of the
    // padded area.
    EXPECT_EQ(column(3), ".........#####..");
    EXPECT_EQ(column(1), "................");
    EXPECT_EQ(column(6), "................");
    ui_bar_set_value(bar, 100);
    refresh();
    // At 100 all 11 rows from 3 to 13 are lit and the 2 bottom padding rows stay dark.
    EXPECT_EQ(column(2), "...###########..");
}

struct FontCase {
    const char* name;
    int line_height;
};

class FontHeights : public UiTest, public ::testing::WithParamInterface<FontCase> {};

TEST_P(FontHeights, LineAsTallAsTheNameSaysAndMissingGlyphsShow) {
    const ui_font_t* f = ui_font_get(GetParam().name);
    ASSERT_NE(f, nullptr);
    // line_height must equal the number the font's name ends with.
    EXPECT_EQ(f->line_height, GetParam().line_height);
    // Everything the screens print is there, and a character no font has draws a visible box.
    for(uint32_t cp : {0x25B9u, 0x25C3u, 0x221Eu, 0xB0u, uint32_t('%'), uint32_t('>'), uint32_t('~')})
        EXPECT_NE(ui_font_get_glyph(f, cp), nullptr) << std::hex << cp;
    ui_obj_t* l = ui_label_create(screen);
    ui_obj_set_style_text_font(l, f, UI_PART_MAIN);
    ui_label_set_text(l, "\xE2\x98\x83"); // U+2603, in no built-in font
    // The missing glyph still takes width, more than 2 px.
    EXPECT_GT(ui_obj_get_width(l), 2);
    refresh();
    int lit = 0;
    for(int y = 0; y < 16; y++)
        for(int x = 0; x < 8; x++) lit += px(x, y) != 0;
    // The fallback box must light more than 6 pixels in the top-left 8 × 16 area.
    EXPECT_GT(lit, 6);
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontHeights,
                         ::testing::Values(FontCase{"tiny_6", 6}, FontCase{"tiny5_8", 8}, FontCase{"cubic_12", 12},
                                           FontCase{"ark_numerals_regular_10", 10},
                                           FontCase{"ark_numerals_condensed_10", 10},
                                           FontCase{"ark_numerals_small_10", 10}, FontCase{"somybmp_7", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Objects, CondensedNumeralsAreNarrower) {
    auto width = [&](const ui_font_t* f) {
        ui_obj_t* l = ui_label_create(screen);
        ui_obj_set_style_text_font(l, f, UI_PART_MAIN);
        ui_label_set_text(l, "10:00");
        return ui_obj_get_width(l);
    };
    // Same text "10:00" in both; the condensed face must come out narrower.
    EXPECT_LT(width(&ui_font_ark_numerals_condensed_10), width(&ui_font_ark_numerals_regular_10));
}

// A class that sizes and draws itself: a bar of `len` pixels, 3 high, in red; a draw event
// puts a white pixel after its children.
struct GaugeData {
    // Width in pixels reported by the class's size callback.
    ui_coord_t len;
};
// A class with no constructor or destructor that fills its whole area red when drawn and reports
// len × 3 as its size, returning true to say it sized itself.
const ui_class_t gauge_class = {
    &ui_obj_class,
    "gauge",
    sizeof(GaugeData),
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    [](ui_obj_t* o, ui_draw_ctx_t* ctx) {
        ui_area_t a;
        ui_obj_get_coords(o, &a);
        ui_draw_fill(ctx, &a, ui_color_hex(0xFF0000), UI_OPA_COVER);
    },
    [](ui_obj_t* o, ui_coord_t, ui_coord_t* w, ui_coord_t* h) {
        *w = static_cast<GaugeData*>(ui_obj_class_data(o, &gauge_class))->len;
        *h = 3;
        return true;
    },
};

TEST_F(Objects, ClassDrawsAndSizesItself) {
    ui_obj_t* g = ui_obj_class_create(&gauge_class, screen);
    static_cast<GaugeData*>(ui_obj_class_data(g, &gauge_class))->len = 10;
    // len was set after creation, so the size is marked stale to make the class's size callback
    // run again.
    ui_obj_invalidate_size(g);
    ui_obj_add_event_cb(
        g,
        [](ui_event_t* e) {
            ui_area_t dot{0, 0, 0, 0};
            // The white dot at (0, 0) overwrites the class's red there, which is how the test
            // shows the event runs after the class drew.
            ui_draw_fill(ui_event_get_draw_ctx(e), &dot, ui_color_hex(0xFFFFFF), UI_OPA_COVER);
        },
        UI_EVENT_DRAW_POST, nullptr);
    EXPECT_EQ(ui_obj_get_width(g), 10);
    EXPECT_EQ(ui_obj_get_height(g), 3);
    refresh();
    EXPECT_EQ(px(9, 2), 0xFF0000u);
    EXPECT_EQ(px(10, 2), 0u);
    EXPECT_EQ(px(0, 0), 0xFFFFFFu) << "the draw event comes after the class drew";
    // Changing len alone does nothing until the size is invalidated again.
    static_cast<GaugeData*>(ui_obj_class_data(g, &gauge_class))->len = 20;
    ui_obj_invalidate_size(g);
    refresh();
    EXPECT_EQ(ui_obj_get_width(g), 20);
    EXPECT_EQ(px(19, 2), 0xFF0000u);
}

// A 72 × 16 column list holding five 72 × 8 items, 40 px of content in a 16-px view, all in one
// focus group with wrapping turned off.
class Focus : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        list = ui_obj_create(screen);
        ui_obj_set_size(list, 72, 16);
        ui_obj_set_flex_flow(list, UI_FLEX_FLOW_COLUMN);
        group = ui_group_create();
        ui_group_set_wrap(group, false);
        for(auto& it : items) {
            it = box(list, 72, 8);
            ui_group_add_obj(group, it);
        }
    }
    void TearDown() override {
        // The group is deleted before the base teardown.
        ui_group_delete(group);
        UiTest::TearDown();
    }
    ui_obj_t* list = nullptr;
    ui_group_t* group = nullptr;
    ui_obj_t* items[5]{};
};

TEST_F(Focus, NextPrevDoNotWrapAndSetStates) {
    // The first object added to the group is focused at once.
    EXPECT_EQ(ui_group_get_focused(group), items[0]);
    EXPECT_TRUE(ui_obj_has_state(items[0], UI_STATE_FOCUSED));
    ui_group_focus_prev(group);
    EXPECT_EQ(ui_group_get_focused(group), items[0]) << "no wrap at the start";
    for(int i = 0; i < 6; i++) ui_group_focus_next(group);
    EXPECT_EQ(ui_group_get_focused(group), items[4]) << "no wrap at the end";
    EXPECT_FALSE(ui_obj_has_state(items[0], UI_STATE_FOCUSED));
    ui_group_set_editing(group, true);
    EXPECT_TRUE(ui_obj_has_state(items[4], UI_STATE_EDITED));
    ui_group_set_editing(group, false);
    EXPECT_FALSE(ui_obj_has_state(items[4], UI_STATE_EDITED));
    ui_obj_delete(items[4]);
    // Deleting the focused last item moves focus to the one before it, and the group shrinks to
    // four.
    EXPECT_EQ(ui_group_get_focused(group), items[3]) << "focus moves on when the focused object goes";
    EXPECT_EQ(ui_group_get_obj_count(group), 4u);
}

TEST_F(Focus, FocusedItemScrolledIntoView) {
    ui_group_focus_next(group);
    ui_group_focus_next(group); // item 2 at y 16..23
    // Item 2 spans 16 to 23 in a 0 to 15 view, so scrolling by 8 puts its bottom at row 15.
    EXPECT_EQ(ui_obj_get_scroll_y(list), 8) << "minimal scroll brings it to the bottom edge";
    ui_group_focus_prev(group);
    ui_group_focus_prev(group);
    EXPECT_EQ(ui_obj_get_scroll_y(list), 0);
    ui_obj_set_scroll_snap_y(list, UI_SCROLL_SNAP_CENTER);
    ui_group_focus_next(group); // item 1 at 8..15 centred in 0..15
    // Centre snapping scrolls 4 so that item 1 (8 to 15) sits at 4 to 11, centred in the view.
    EXPECT_EQ(ui_obj_get_scroll_y(list), 4);
    ui_area_t a;
    ui_obj_get_coords(items[1], &a);
    EXPECT_EQ(a.y1, 4);
}

TEST_F(Focus, ScrollByIsBoundedByContent) {
    // Positive moves the content down, towards the start.
    ui_obj_scroll_by_bounded(list, 0, 10);
    EXPECT_EQ(ui_obj_get_scroll_y(list), 0) << "nothing above the first item";
    ui_obj_scroll_by_bounded(list, 0, -10);
    EXPECT_EQ(ui_obj_get_scroll_y(list), 10);
    ui_obj_scroll_by_bounded(list, 0, -100);
    // Content 40 high in a 16-high view allows at most 24; the -100 request stops there.
    EXPECT_EQ(ui_obj_get_scroll_y(list), 40 - 16) << "stops at the last item's bottom";
    ui_area_t a;
    ui_obj_get_coords(items[4], &a);
    // The last item then ends at row 39 - 24 = 15.
    EXPECT_EQ(a.y2, 15);
    ui_obj_scroll_by_bounded(list, 0, 100);
    EXPECT_EQ(ui_obj_get_scroll_y(list), 0) << "and back to the first item's top";
    ui_obj_scroll_by_bounded(list, -10, 0);
    EXPECT_EQ(ui_obj_get_scroll_x(list), 0) << "content as wide as the view";
}

TEST_F(Focus, ScrollbarShownOnlyWhenContentOverflows) {
    ui_obj_set_style_width(list, 2, UI_PART_SCROLLBAR);
    ui_obj_set_style_bg_opa(list, UI_OPA_COVER, UI_PART_SCROLLBAR);
    ui_obj_set_style_bg_color(list, ui_color_hex(0xFF0000), UI_PART_SCROLLBAR);
    refresh();
    // A 2-px bar at the right edge, columns 70 and 71, shown because the content overflows.
    EXPECT_EQ(px(71, 0), 0xFF0000u) << "auto mode, 40 px of content in 16";
    // 16 × 16 / 40 = 6.4 gives 6 rows, 0 to 5, so row 6 is background.
    EXPECT_EQ(px(71, 6), 0xFFFFFFu) << "bar is 16 × 16 / 40 = 6 px long";
    ui_obj_scroll_by_bounded(list, 0, -24); // to the end: the bar moves to the bottom
    refresh();
    EXPECT_EQ(px(71, 0), 0xFFFFFFu);
    EXPECT_EQ(px(71, 15), 0xFF0000u);
    ui_obj_set_scrollbar_mode(list, UI_SCROLLBAR_MODE_OFF);
    refresh();
    EXPECT_EQ(px(71, 15), 0xFFFFFFu);
    // A row wider than its box gets a horizontal bar along the bottom.
    ui_obj_t* strip = ui_obj_create(screen);
    ui_obj_set_size(strip, 20, 16);
    ui_obj_set_pos(strip, 0, 0);
    ui_obj_set_style_width(strip, 1, UI_PART_SCROLLBAR);
    ui_obj_set_style_bg_opa(strip, UI_OPA_COVER, UI_PART_SCROLLBAR);
    ui_obj_set_style_bg_color(strip, ui_color_hex(0x0000FF), UI_PART_SCROLLBAR);
    box(strip, 40, 4, 0x00FF00);
    refresh();
    // View 20 wide over 40 px of content: 20 × 20 / 40 = 10 px of bar, columns 0 to 9.
    EXPECT_EQ(px(9, 15), 0x0000FFu) << "half of the 40 px content is visible: 10 px bar";
    EXPECT_EQ(px(10, 15), 0xFFFFFFu);
}

TEST_F(Focus, ActiveScrollbarShowsWhileScrolling) {
    ui_obj_set_style_width(list, 2, UI_PART_SCROLLBAR);
    ui_obj_set_style_bg_opa(list, UI_OPA_COVER, UI_PART_SCROLLBAR);
    ui_obj_set_style_bg_color(list, ui_color_hex(0xFF0000), UI_PART_SCROLLBAR);
    ui_obj_set_scrollbar_mode(list, UI_SCROLLBAR_MODE_ACTIVE);
    // The checks here read pixels after advance with no refresh call, so the timer handler draws.
    test::advance(16);
    EXPECT_EQ(px(71, 0), 0xFFFFFFu) << "no bar before scrolling";
    ui_obj_scroll_by_bounded(list, 0, -8);
    test::advance(16);
    EXPECT_EQ(px(71, 4), 0xFF0000u) << "bar while scrolling";
    test::advance(600);
    // 600 ms without scrolling makes the active-mode bar disappear.
    EXPECT_EQ(px(71, 4), 0xFFFFFFu) << "gone once scrolling stopped";
}

TEST_F(Objects, TimerHandlerWaitsForTheLock) {
    std::atomic<bool> done{false};
    // The main thread holds the lock, so the handler on the other thread must block.
    ui_lock(); // another thread doing widget work
    std::thread gui([&] {
        ui_timer_handler();
        done = true;
    });
    // Real time, not the fake tick: 20 ms gives the other thread time to run if it were not
    // blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done) << "the handler must not run while the lock is held";
    ui_unlock();
    gui.join();
    EXPECT_TRUE(done);
}

TEST_F(Objects, LockWithTimeoutGivesUpWhileHeld) {
    ui_lock();
    bool got = true;
    // Asked from another thread while the main thread holds the lock, the timed lock gives up and
    // returns false.
    std::thread other([&] { got = ui_lock_timeout(16); });
    other.join();
    EXPECT_FALSE(got);
    ui_unlock();
    EXPECT_TRUE(ui_lock_timeout(16));
    ui_unlock();
}

// A plain test with no fixture, because it initialises and deinitialises the library itself with
// its own hooks.
TEST(Core, LockHooksAndLog) {
    // Static so the captureless hook lambdas can reach them.
    static int locks = 0, unlocks = 0;
    static std::string last;
    ui_hooks_t hooks{};
    hooks.lock = [](void*) { locks++; };
    hooks.unlock = [](void*) { unlocks++; };
    hooks.log = [](ui_log_level_t level, const char* line, void*) { last = std::to_string(int(level)) + ":" + line; };
    ui_init(&hooks);
    ui_lock();
    ui_unlock();
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 1);
    uint8_t* data;
    uint32_t size;
    EXPECT_FALSE(ui_fs_load("Q:/nothing", &data, &size));
    // A path on a drive with no registered driver fails and is logged at level 2 with this line.
    EXPECT_EQ(last, "2:fs: no driver for drive Q\n");
    ui_deinit();
    // Default lock: a real mutex.
    ui_init(nullptr);
    ui_lock();
    ui_unlock();
    ui_deinit();
}

} // namespace
