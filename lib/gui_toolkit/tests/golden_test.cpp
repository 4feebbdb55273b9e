// Golden-image tests: scenes built like the device's screens, rendered and compared pixel for
// pixel with committed PNG references. Set GUI_TOOLKIT_REGENERATE_GOLDEN=1 to rewrite the
// references (and 8x enlarged copies under /tmp/gui_toolkit_golden for viewing).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "test_support.h"

namespace {

// A theme in the spirit of the device's two themes: dim unselected text, white selected text
// on the front; inverted selection on the back.
struct SceneTheme {
    // The apply callback finds this object through theme.user_data, which init points here.
    ui_theme_t theme{};
    bool back = false;
    // Initialised in init and released in the destructor; the theme and objects refer to them, so
    // they live as long as the fixture.
    ui_style_t screen, normal, focused, inverted, menu, menu_item, scrollbar, transparent;

    ~SceneTheme() {
        for(ui_style_t* s : {&screen, &normal, &focused, &inverted, &menu, &menu_item, &scrollbar, &transparent})
            ui_style_reset(s);
    }

    // back_display selects the back look: larger fonts, lighter normal text, padded rounded menu
    // items and a 3 px scrollbar. The front look gets tiny fonts, no item padding and a zero-width
    // scrollbar.
    void init(bool back_display) {
        back = back_display;
        for(ui_style_t* s : {&screen, &normal, &focused, &inverted, &menu, &menu_item, &scrollbar, &transparent})
            ui_style_init(s);
        ui_style_set_bg_color(&screen, ui_color_hex(0x000000));
        ui_style_set_bg_opa(&screen, UI_OPA_COVER);
        ui_style_set_text_color(&normal, ui_color_hex(back ? 0xAAAAAA : 0x666666));
        ui_style_set_text_opa(&normal, UI_OPA_COVER);
        ui_style_set_text_font(&normal, back ? &ui_font_cubic_12 : &ui_font_tiny5_8);
        ui_style_set_text_color(&focused, ui_color_hex(0xFFFFFF));
        ui_style_set_bg_color(&inverted, ui_color_hex(0xFFFFFF));
        ui_style_set_bg_opa(&inverted, UI_OPA_COVER);
        ui_style_set_text_color(&inverted, ui_color_hex(0x000000));
        ui_style_set_image_recolor(&inverted, ui_color_hex(0x000000));
        ui_style_set_image_recolor_opa(&inverted, UI_OPA_COVER);
        ui_style_set_pad_left(&menu, 2);
        ui_style_set_pad_top(&menu, 2);
        ui_style_set_pad_right(&menu, 8);
        ui_style_set_pad_row(&menu, 2);
        ui_style_set_pad_left(&menu_item, back ? 4 : 2);
        ui_style_set_pad_right(&menu_item, back ? 4 : 2);
        ui_style_set_pad_top(&menu_item, back ? 4 : 0);
        ui_style_set_pad_bottom(&menu_item, back ? 3 : 0);
        ui_style_set_radius(&menu_item, back ? 4 : 0);
        ui_style_set_bg_color(&scrollbar, ui_color_hex(0xFFFFFF));
        ui_style_set_bg_opa(&scrollbar, UI_OPA_COVER);
        ui_style_set_width(&scrollbar, back ? 3 : 0);
        ui_style_set_bg_opa(&transparent, 0);
        ui_style_set_text_opa(&transparent, 0);
        theme.font_small = back ? &ui_font_tiny5_8 : &ui_font_tiny_6;
        theme.font_normal = back ? &ui_font_cubic_12 : &ui_font_tiny5_8;
        theme.font_large = back ? &ui_font_cubic_12 : &ui_font_ark_numerals_regular_10;
        theme.user_data = this;
        // Objects without a parent are screens and get the screen and scrollbar styles. Plain
        // objects and bars get the normal text style. Bars also get the focused style on their
        // indicator, which makes the indicator white.
        theme.apply = [](ui_theme_t* t, ui_obj_t* obj) {
            auto* self = static_cast<SceneTheme*>(t->user_data);
            if(!ui_obj_get_parent(obj)) {
                ui_obj_add_style(obj, &self->screen, UI_PART_MAIN);
                ui_obj_add_style(obj, &self->scrollbar, UI_PART_SCROLLBAR);
            } else if(ui_obj_check_type(obj, &ui_obj_class) || ui_obj_check_type(obj, &ui_bar_class)) {
                // Plain objects and bars; labels and images inherit their text style.
                ui_obj_add_style(obj, &self->normal, UI_PART_MAIN);
                ui_obj_add_style(obj, &self->scrollbar, UI_PART_SCROLLBAR);
            }
            if(ui_obj_check_type(obj, &ui_bar_class)) ui_obj_add_style(obj, &self->focused, UI_PART_INDICATOR);
        };
    }
};

// Two displays per test: a 72 × 16 RGB888 front and a 160 × 80 L8 back, each with its own theme.
class Golden : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock starts at 0 so animation samples fall at fixed times: render adds 32 ms,
        // giving the 232 and 532 ms of the animation test.
        test::fake_ms = 0;
        ui_hooks_t hooks = test::fake_hooks();
        ui_init(&hooks);
        test::memfs().clear();
        test::memfs_register();
        front_theme.init(false);
        back_theme.init(true);
        front.create(72, 16, UI_COLOR_FORMAT_RGB888);
        back.create(160, 80, UI_COLOR_FORMAT_L8);
        ui_display_set_theme(front.disp, &front_theme.theme);
        ui_display_set_theme(back.disp, &back_theme.theme);
        // Screens created after the theme get its screen style.
        front_screen = make_screen(front.disp);
        back_screen = make_screen(back.disp);
    }
    void TearDown() override { ui_deinit(); }

    // Setting the default display makes ui_obj_create(nullptr) build a screen on that display;
    // loading it makes it the active screen.
    static ui_obj_t* make_screen(ui_display_t* disp) {
        ui_display_set_default(disp);
        ui_obj_t* s = ui_obj_create(nullptr);
        ui_display_load_screen(s);
        return s;
    }

    // 32 ms spans two 16 ms refresh periods, so pending changes are drawn.
    void render() { test::advance(32); }

    // The frame is encoded to PNG, and both it and the reference are decoded to RGBA. Comparing
    // decoded pixels keeps the result independent of how the PNG bytes were encoded. In regenerate
    // mode the files are written and nothing is compared.
    void expect_golden(const std::string& name, test::TestDisplay& d) {
        int w = ui_display_get_width(d.disp), h = ui_display_get_height(d.disp);
        ui_color_format_t cf = ui_display_get_color_format(d.disp);
        std::vector<uint8_t> png = test::encode_png(d.buf.data(), w, h, cf);
        std::string path = std::string(GUI_TOOLKIT_GOLDEN_DIR) + "/" + name + ".png";
        if(getenv("GUI_TOOLKIT_REGENERATE_GOLDEN")) {
            ASSERT_TRUE(test::write_file(path, png)) << path;
            mkdir("/tmp/gui_toolkit_golden", 0755);
            test::write_file("/tmp/gui_toolkit_golden/" + name + "_8x.png",
                             test::encode_png(d.buf.data(), w, h, cf, 8));
            return;
        }
        std::vector<uint8_t> ref_png, ref, act;
        ASSERT_TRUE(test::read_file(path, ref_png)) << "missing reference " << path;
        int rw, rh, aw, ah;
        ASSERT_TRUE(test::decode_png_rgba(ref_png, &rw, &rh, ref));
        ASSERT_TRUE(test::decode_png_rgba(png, &aw, &ah, act));
        ASSERT_EQ(rw, aw);
        ASSERT_EQ(rh, ah);
        size_t diff = 0;
        // Counts whole differing pixels (4 RGBA bytes each), not bytes.
        for(size_t i = 0; i < ref.size(); i += 4) diff += memcmp(&ref[i], &act[i], 4) != 0;
        if(diff) test::write_file("/tmp/" + name + "_actual.png", png);
        EXPECT_EQ(diff, 0u) << name << ": " << diff << " pixels differ (actual written to /tmp/" << name
                            << "_actual.png)";
    }

    // An 8 × 8 icon: a white ring with a transparent inside, in the binary format (ARGB8888).
    void add_icon(const char* path) {
        std::vector<uint8_t> px;
        for(int y = 0; y < 8; y++)
            for(int x = 0; x < 8; x++) {
                // Coordinates are doubled and shifted by 7, so dx and dy are odd, from -7 to 7,
                // centred between pixels 3 and 4. For example, pixel (0,3) has d2 = 49 + 1 = 50
                // and is on the ring, corner (0,0) has 98 and is outside, and (3,3) has 2 and is
                // inside.
                int dx = 2 * x - 7, dy = 2 * y - 7, d2 = dx * dx + dy * dy;
                bool ring = d2 >= 20 && d2 <= 52;
                px.insert(px.end(), {0xFF, 0xFF, 0xFF, uint8_t(ring ? 0xFF : 0)});
            }
        // The stride of 32 bytes is 8 pixels × 4 bytes.
        test::memfs()[path] = test::make_bin(UI_COLOR_FORMAT_ARGB8888, 8, 8, 32, px);
    }

    // The focused look differs by display: the back inverts the item (white background, black text
    // and black-recoloured icon), and the front only whitens the text. The icon is created first,
    // so it is child 0 of the item.
    ui_obj_t* menu_item(ui_obj_t* menu, const char* text, const char* icon, ui_group_t* group, SceneTheme& theme) {
        ui_obj_t* item = ui_obj_create(menu);
        ui_obj_add_style(item, &theme.menu_item, UI_PART_MAIN);
        if(theme.back)
            ui_obj_add_style(item, &theme.inverted, UI_STATE_FOCUSED);
        else
            ui_obj_add_style(item, &theme.focused, UI_STATE_FOCUSED);
        ui_obj_set_flex_flow(item, UI_FLEX_FLOW_ROW);
        ui_obj_set_flex_align(item, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
        ui_obj_set_style_pad_column(item, 4, UI_PART_MAIN);
        // Full menu width, with the height taken from the icon and label.
        ui_obj_set_size(item, UI_PCT(100), UI_SIZE_CONTENT);
        ui_obj_t* img = ui_image_create(item);
        ui_image_set_src_path(img, icon);
        if(theme.back) ui_obj_add_style(img, &theme.inverted, UI_STATE_FOCUSED);
        ui_obj_t* label = ui_label_create(item);
        ui_label_set_text(label, text);
        ui_obj_set_flex_grow(label, 1);
        // Items join the group in creation order, which is the order focus_next walks.
        ui_group_add_obj(group, item);
        return item;
    }

    SceneTheme front_theme, back_theme;
    test::TestDisplay front, back;
    ui_obj_t* front_screen = nullptr;
    ui_obj_t* back_screen = nullptr;
};

TEST_F(Golden, MenuWithFocusedItemOnBothDisplays) {
    add_icon("/icons/start_8x8.bin");
    add_icon("/icons/setup_8x8.bin");
    const char* items[] = {"START", "SETUP", "THEME", "ABOUT", "WI-FI"};
    ui_group_t* groups[2] = {ui_group_create(), ui_group_create()};
    ui_obj_t* screens[2] = {front_screen, back_screen};
    for(int d = 0; d < 2; d++) {
        SceneTheme& theme = d ? back_theme : front_theme;
        // Without wrapping, stepping past the last item stays there, as checked at the end.
        ui_group_set_wrap(groups[d], false);
        ui_obj_t* menu = ui_obj_create(screens[d]);
        // The back menu takes 148 of the 160 px, and its menu style adds outer and row padding.
        // The front menu instead snaps the focused item to its vertical centre.
        ui_obj_set_size(menu, d ? 148 : UI_PCT(100), UI_PCT(100));
        ui_obj_set_flex_flow(menu, UI_FLEX_FLOW_COLUMN);
        if(d)
            ui_obj_add_style(menu, &theme.menu, UI_PART_MAIN);
        else
            ui_obj_set_scroll_snap_y(menu, UI_SCROLL_SNAP_CENTER);
        // On the back display only SETUP has 'E' as its second letter, so it alone gets the setup
        // icon; every other item uses the start icon.
        for(const char* text : items)
            menu_item(menu, text, d && text[1] == 'E' ? "/icons/setup_8x8.bin" : "/icons/start_8x8.bin", groups[d],
                      theme);
        ui_group_focus_next(groups[d]);
        // The back menu's selection goes further down, so the list scrolls and shows its bar.
        if(d) {
            ui_group_focus_next(groups[d]);
            ui_group_focus_next(groups[d]);
        }
        // The menu puts the focused item's icon in the focused state too.
        ui_obj_add_state(ui_obj_get_child(ui_group_get_focused(groups[d]), 0), UI_STATE_FOCUSED);
    }
    render();
    expect_golden("menu_front", front);
    expect_golden("menu_back", back);
    // Non-wrapping: more steps than items stay on the last item.
    for(int i = 0; i < 3; i++) ui_group_focus_next(groups[1]);
    // Index 4 is WI-FI, the last of the five items.
    EXPECT_EQ(ui_obj_get_index(ui_group_get_focused(groups[1])), 4);
    ui_group_delete(groups[0]);
    ui_group_delete(groups[1]);
}

// Three rows, each a label that grows plus an editor holding three labels. The focused row is
// inverted; in edit mode only the editor is.
TEST_F(Golden, ValueListInEditMode) {
    ui_obj_t* list = ui_obj_create(back_screen);
    ui_obj_set_size(list, 148, UI_PCT(100));
    ui_obj_add_style(list, &back_theme.menu, UI_PART_MAIN);
    ui_obj_set_flex_flow(list, UI_FLEX_FLOW_COLUMN);
    ui_group_t* group = ui_group_create();
    ui_group_set_wrap(group, false);
    const char* labels[] = {"Work time", "Rest time", "Cycles"};
    const char* values[] = {"25 m", "5 m", "\xE2\x88\x9E"};
    ui_obj_t* editors[3];
    for(int i = 0; i < 3; i++) {
        ui_obj_t* row = ui_obj_create(list);
        ui_obj_set_scrollbar_mode(row, UI_SCROLLBAR_MODE_OFF); // as every widget of the device
        ui_obj_set_size(row, UI_PCT(100), UI_SIZE_CONTENT);
        ui_obj_add_style(row, &back_theme.menu_item, UI_PART_MAIN);
        ui_obj_add_style(row, &back_theme.inverted, UI_STATE_FOCUSED);
        ui_obj_set_flex_flow(row, UI_FLEX_FLOW_ROW);
        ui_obj_set_flex_align(row, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_CENTER);
        ui_obj_set_style_pad_column(row, 3, UI_PART_MAIN);
        ui_obj_t* label = ui_label_create(row);
        // The static variant keeps the pointer, and the string literals live for the whole
        // program.
        ui_label_set_text_static(label, labels[i]);
        ui_obj_set_flex_grow(label, 1);
        ui_obj_t* editor = ui_obj_create(row);
        editors[i] = editor;
        ui_obj_set_flex_flow(editor, UI_FLEX_FLOW_ROW);
        ui_obj_set_style_pad_column(editor, 4, UI_PART_MAIN);
        // The editor's padding of 4 (3 at the bottom) is offset by negative margins of the same
        // amounts. Its inverted, rounded background thus extends around the text while its layout
        // box stays the size of its children.
        ui_obj_set_style_pad_all(editor, 4, UI_PART_MAIN);
        ui_obj_set_style_pad_bottom(editor, 3, UI_PART_MAIN);
        ui_obj_set_style_margin_left(editor, -4, UI_PART_MAIN);
        ui_obj_set_style_margin_right(editor, -4, UI_PART_MAIN);
        ui_obj_set_style_margin_top(editor, -4, UI_PART_MAIN);
        ui_obj_set_style_margin_bottom(editor, -3, UI_PART_MAIN);
        ui_obj_set_style_radius(editor, 4, UI_PART_MAIN);
        ui_obj_add_style(editor, &back_theme.inverted, UI_STATE_EDITED);
        for(const char* t : {"\xE2\x97\x83", values[i], "\xE2\x96\xB9"}) ui_label_set_text(ui_label_create(editor), t);
        ui_group_add_obj(group, row);
    }
    // Editing the second value: the editor takes the edited state, the row loses the focus look.
    ui_group_focus_next(group);
    // The focus look is taken off the focused row so that only the editor shows as selected.
    ui_obj_remove_state(ui_group_get_focused(group), UI_STATE_FOCUSED);
    ui_obj_add_state(editors[1], UI_STATE_EDITED);
    render();
    expect_golden("value_list_edit", back);
    ui_group_delete(group);
}

// In recolour mode a "#RRGGBB text #" span draws that text in the given colour, and the rest keeps
// the style colour. The wrapped label has a fixed 100 px width, centred lines and 2 px between
// lines.
TEST_F(Golden, LabelsWithRecolouringAndWrapping) {
    ui_obj_t* col = ui_obj_create(back_screen);
    ui_obj_set_size(col, UI_PCT(100), UI_PCT(100));
    ui_obj_set_flex_flow(col, UI_FLEX_FLOW_COLUMN);
    ui_obj_set_style_pad_all(col, 2, UI_PART_MAIN);
    ui_obj_set_style_pad_row(col, 3, UI_PART_MAIN);
    ui_obj_t* crumbs = ui_label_create(col);
    ui_obj_set_style_text_font(crumbs, &ui_font_tiny5_8, UI_PART_MAIN);
    ui_obj_set_style_text_color(crumbs, ui_color_hex(0x777777), UI_PART_MAIN);
    ui_label_set_recolor(crumbs, true);
    ui_label_set_text(crumbs, ">  Kivo  >  #FFFFFF Setup #");
    ui_obj_t* wrapped = ui_label_create(col);
    ui_obj_set_width(wrapped, 100);
    ui_obj_set_style_text_line_space(wrapped, 2, UI_PART_MAIN);
    ui_obj_set_style_text_align(wrapped, UI_TEXT_ALIGN_CENTER, UI_PART_MAIN);
    ui_label_set_text(wrapped, "A long line that wraps at the label width");
    ui_obj_t* front_label = ui_label_create(front_screen);
    ui_obj_set_style_text_font(front_label, &ui_font_tiny_6, UI_PART_MAIN);
    ui_label_set_recolor(front_label, true);
    ui_label_set_text(front_label, "#FF0000 WORK# 25\xC2\xB0 #13F562 REST# 5%");
    ui_obj_t* small = ui_label_create(front_screen);
    // Bottom-right alignment on the front screen, so it overlaps nothing else.
    ui_obj_align(small, UI_ALIGN_BOTTOM_RIGHT, 0, 0);
    ui_obj_set_style_text_font(small, &ui_font_somybmp_7, UI_PART_MAIN);
    ui_obj_set_style_text_color(small, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
    ui_label_set_text(small, "3/4");
    render();
    expect_golden("labels_back", back);
    expect_golden("labels_front", front);
}

TEST_F(Golden, ImageScaledTwiceFromLiveBuffer) {
    // A 36 × 8 RGB888 picture mirrored through a descriptor and drawn 2x on the front display,
    // the way the back display mirrors the front frame buffer.
    std::vector<uint8_t> pixels(36 * 8 * 3);
    for(int y = 0; y < 8; y++)
        for(int x = 0; x < 36; x++) {
            uint8_t* p = &pixels[size_t(y * 36 + x) * 3];
            // x × 7 stays within a byte: at most 35 × 7 = 245.
            p[0] = uint8_t(x * 7);                   // blue
            // Green is full where (x + y) is a multiple of 4, giving diagonal lines.
            p[1] = uint8_t(((x + y) % 4) ? 0 : 255); // green diagonals
            p[2] = uint8_t(y * 32);                  // red
        }
    // The header gives RGB888, 36 × 8, and a stride of 36 × 3 = 108 bytes. The data pointer is the
    // vector itself, so each draw reads its current contents.
    ui_image_dsc_t dsc{
        {UI_IMAGE_HEADER_MAGIC, UI_COLOR_FORMAT_RGB888, 0, 36, 8, 36 * 3, 0}, uint32_t(pixels.size()), pixels.data()};
    ui_obj_t* img = ui_image_create(front_screen);
    ASSERT_TRUE(ui_image_set_src_dsc(img, &dsc));
    // With scale 512 (256 is 1x) and the pivot at the top-left corner, the 36 × 8 picture covers
    // the full 72 × 16 object.
    ui_obj_set_size(img, 72, 16);
    ui_image_set_pivot(img, 0, 0);
    ui_image_set_scale(img, 512);
    render();
    expect_golden("image_scaled_2x", front);
    // The descriptor is read at every draw: a change shows after invalidation.
    pixels[0] = pixels[1] = pixels[2] = 255;
    ui_obj_invalidate(img);
    render();
    EXPECT_EQ(front.buf[0], 255);
    EXPECT_EQ(front.buf[3 * 73], 255);
}

TEST_F(Golden, BarAndGradientBox) {
    ui_obj_t* bar = ui_bar_create(front_screen);
    ui_obj_set_size(bar, 60, 4);
    ui_obj_align(bar, UI_ALIGN_TOP_MID, 0, 2);
    ui_obj_set_style_bg_color(bar, ui_color_hex(0x333333), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(bar, UI_OPA_COVER, UI_PART_MAIN);
    ui_obj_set_style_bg_opa(bar, UI_OPA_COVER, UI_PART_INDICATOR);
    ui_obj_set_style_radius(bar, 2, UI_PART_INDICATOR);
    // Range 0..4 with value 3 fills about three quarters of the bar with the indicator.
    ui_bar_set_range(bar, 0, 4);
    ui_bar_set_value(bar, 3);
    ui_obj_t* grad = ui_obj_create(front_screen);
    ui_obj_set_size(grad, 64, 6);
    ui_obj_align(grad, UI_ALIGN_BOTTOM_MID, 0, -2);
    ui_obj_set_style_bg_color(grad, ui_color_hex(0x910000), UI_PART_MAIN);
    // A horizontal gradient from the background colour to the gradient colour across the 64 px
    // width.
    ui_obj_set_style_bg_grad_color(grad, ui_color_make(255, 32, 32), UI_PART_MAIN);
    ui_obj_set_style_bg_grad_dir(grad, UI_GRAD_HOR, UI_PART_MAIN);
    ui_obj_set_style_bg_opa(grad, UI_OPA_COVER, UI_PART_MAIN);
    // A rounded, clipped box on the back display holding a child that would overflow the corners.
    ui_obj_t* box = ui_obj_create(back_screen);
    ui_obj_set_size(box, 60, 30);
    ui_obj_center(box);
    ui_obj_set_style_radius(box, 6, UI_PART_MAIN);
    // The white child spans the full width of the top 10 rows, so without corner clipping it would
    // cover the box's rounded top corners.
    ui_obj_set_style_clip_corner(box, true, UI_PART_MAIN);
    ui_obj_set_style_bg_color(box, ui_color_hex(0x404040), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(box, UI_OPA_COVER, UI_PART_MAIN);
    ui_obj_t* inner = ui_obj_create(box);
    ui_obj_set_size(inner, UI_PCT(100), 10);
    ui_obj_set_style_bg_color(inner, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(inner, UI_OPA_COVER, UI_PART_MAIN);
    render();
    expect_golden("bar_gradient_front", front);
    expect_golden("rounded_clip_back", back);
}

TEST_F(Golden, AdditiveAndMultiplyBlending) {
    // Vertical colour stripes under two half-transparent overlays with different blend modes.
    const uint32_t stripes[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0xFFFFFF, 0x202020};
    // Six 12 px stripes fill the 72 px width exactly.
    for(int i = 0; i < 6; i++) {
        ui_obj_t* s = ui_obj_create(front_screen);
        ui_obj_set_pos(s, i * 12, 0);
        ui_obj_set_size(s, 12, 16);
        ui_obj_set_style_bg_color(s, ui_color_hex(stripes[i]), UI_PART_MAIN);
        ui_obj_set_style_bg_opa(s, UI_OPA_COVER, UI_PART_MAIN);
    }
    // The additive overlay covers rows 0 to 5 at half opacity, and the multiply overlay covers
    // rows 10 to 15 at full opacity. Rows 6 to 9 show the bare stripes for reference.
    ui_obj_t* add = ui_obj_create(front_screen);
    ui_obj_set_size(add, 72, 6);
    ui_obj_set_style_bg_color(add, ui_color_hex(0x4060A0), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(add, UI_OPA_50, UI_PART_MAIN);
    ui_obj_set_style_blend_mode(add, UI_BLEND_ADDITIVE, UI_PART_MAIN);
    ui_obj_t* mul = ui_obj_create(front_screen);
    ui_obj_set_pos(mul, 0, 10);
    ui_obj_set_size(mul, 72, 6);
    ui_obj_set_style_bg_color(mul, ui_color_hex(0x80C0FF), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(mul, UI_OPA_COVER, UI_PART_MAIN);
    ui_obj_set_style_blend_mode(mul, UI_BLEND_MULTIPLY, UI_PART_MAIN);
    render();
    expect_golden("blend_front", front);
}

// Animation exec callback: var is the moving box.
void set_x(void* var, int32_t v) {
    ui_obj_set_x(static_cast<ui_obj_t*>(var), v);
}

TEST_F(Golden, AnimationSampledAtFixedTimes) {
    // One box per path moving 0 → 64 over 800 ms, sampled at 200 and 500 ms.
    const ui_anim_path_t paths[] = {UI_ANIM_PATH_LINEAR, UI_ANIM_PATH_EASE_IN, UI_ANIM_PATH_EASE_OUT,
                                    UI_ANIM_PATH_EASE_IN_OUT, UI_ANIM_PATH_BEZIER3};
    const uint32_t colors[] = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    // Each box is 8 × 3 on its own band of rows, from y 0 to 12, so the five paths can be told
    // apart.
    for(int i = 0; i < 5; i++) {
        ui_obj_t* box = ui_obj_create(front_screen);
        ui_obj_set_size(box, 8, 3);
        ui_obj_set_y(box, i * 3);
        ui_obj_set_style_bg_color(box, ui_color_hex(colors[i]), UI_PART_MAIN);
        ui_obj_set_style_bg_opa(box, UI_OPA_COVER, UI_PART_MAIN);
        ui_anim_t a;
        ui_anim_init(&a);
        a.var = box;
        a.exec_cb = set_x;
        a.start_value = 0;
        a.end_value = 64;
        a.duration = 800;
        a.path = paths[i];
        // Control values on the 0..1024 scale; the last, 1536, lies beyond it.
        a.bezier[0] = 614;
        a.bezier[1] = 0;
        a.bezier[2] = 307;
        a.bezier[3] = 3072 / 2; // overshoots past the end value, then settles
        ui_anim_start(&a);
    }
    // Animations start at 0 ms. 200 ms plus render's 32 gives 232 ms, and a further 268 plus 32
    // gives 532 ms, matching the reference names.
    test::advance(200);
    render(); // 232 ms
    expect_golden("anim_232ms", front);
    test::advance(268);
    render(); // 532 ms
    expect_golden("anim_532ms", front);
}

} // namespace
