// The themes through the toolkit: objects of each role on each display resolve to the values the
// class-to-style table gives them, in each state that changes something.

#include <gui_addons/gui_theme.h>

#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stand-ins for the module classes defined above this library: one class per role.
struct RoleClass {
    GuiThemeRole role;
    ui_class_t cls;
};

// Builds one class per role, from GuiThemeRoleWidget up to but not including GuiThemeRoleMax, each
// derived from ui_obj_class. The function-local static means the classes are built and registered
// once per process, however many tests call it.
std::vector<RoleClass>& role_classes() {
    static std::vector<RoleClass> classes = [] {
        std::vector<RoleClass> list;
        for(int r = GuiThemeRoleWidget; r < GuiThemeRoleMax; r++) {
            ui_class_t cls = {};
            cls.base = &ui_obj_class;
            cls.name = "role";
            list.push_back({static_cast<GuiThemeRole>(r), cls});
        }
        // Registration happens only after every push_back. The vector can reallocate while it
        // grows, which would move addresses registered earlier.
        for(RoleClass& c : list) gui_theme_register_class(&c.cls, c.role);
        return list;
    }();
    return classes;
}

// A linear search over the registered classes that returns nullptr when no class carries the role.
const ui_class_t* class_of(GuiThemeRole role) {
    for(RoleClass& c : role_classes())
        if(c.role == role) return &c.cls;
    return nullptr;
}

// Each buffer holds width × height × bytes per pixel: 72 × 16 × 3 for RGB888 and 160 × 80 × 1 for
// L8. The buffers are declared before the display pointers, so they exist when the constructor
// hands out their data().
struct Displays {
    std::vector<uint8_t> front_buffer = std::vector<uint8_t>(72 * 16 * 3);
    std::vector<uint8_t> back_buffer = std::vector<uint8_t>(160 * 80);
    ui_display_t* front = nullptr;
    ui_display_t* back = nullptr;

    // ui_init here and ui_deinit in the destructor give each test that builds a Displays a fresh
    // toolkit.
    Displays() {
        ui_init(nullptr);
        front = ui_display_create(72, 16, UI_COLOR_FORMAT_RGB888, front_buffer.data(), nullptr, nullptr);
        back = ui_display_create(160, 80, UI_COLOR_FORMAT_L8, back_buffer.data(), nullptr, nullptr);
        // Each display gets its own theme, so the same class resolves to different values
        // depending on the screen it is created on.
        ui_display_set_theme(front, gui_theme_get(GuiThemeDisplayFront));
        ui_display_set_theme(back, gui_theme_get(GuiThemeDisplayBack));
    }
    ~Displays() { ui_deinit(); }
};

// num, color and font read the resolved value of one property of one part. color turns it into
// 0xRRGGBB so it can be compared with Expect::value.
int32_t num(ui_obj_t* obj, ui_part_t part, ui_style_prop_t prop) {
    return ui_obj_get_style_prop(obj, part, prop).num;
}
uint32_t color(ui_obj_t* obj, ui_part_t part, ui_style_prop_t prop) {
    return ui_color_to_hex(ui_obj_get_style_prop(obj, part, prop).color);
}
const ui_font_t* font(ui_obj_t* obj) {
    return static_cast<const ui_font_t*>(ui_obj_get_style_prop(obj, UI_PART_MAIN, UI_STYLE_TEXT_FONT).ptr);
}

// One row of the table. `front` picks the display, and a state of 0 means no state is added.
struct Expect {
    const char* what;
    bool front;
    GuiThemeRole role;
    ui_state_t state;
    ui_part_t part;
    ui_style_prop_t prop;
    int32_t value; // colours as 0xRRGGBB
};

// One-letter aliases that keep each table row on a single line.
constexpr ui_state_t F = UI_STATE_FOCUSED;
constexpr ui_state_t E = UI_STATE_EDITED;
constexpr ui_state_t D = UI_STATE_DISABLED;
constexpr ui_part_t M = UI_PART_MAIN;

// Only these three properties are compared as colours; every other property is read through
// `.num`. A colour property added to the table must be listed here too.
bool is_color(ui_style_prop_t prop) {
    return prop == UI_STYLE_BG_COLOR || prop == UI_STYLE_TEXT_COLOR || prop == UI_STYLE_IMAGE_RECOLOR;
}

TEST(GuiTheme, ClassesGetTheirDisplaysStyles) {
    const Expect cases[] = {
        // Back display: dim text, the selected entry drawn inverted.
        {"back widget text", false, GuiThemeRoleWidget, 0, M, UI_STYLE_TEXT_COLOR, 0xAAAAAA},
        {"back label is white", false, GuiThemeRoleLabel, 0, M, UI_STYLE_TEXT_COLOR, 0xFFFFFF},
        {"back label scroll bar", false, GuiThemeRoleLabel, 0, UI_PART_SCROLLBAR, UI_STYLE_WIDTH, 3},
        {"back menu pads right", false, GuiThemeRoleMenu, 0, M, UI_STYLE_PAD_RIGHT, 8},
        {"back menu row gap", false, GuiThemeRoleMenu, 0, M, UI_STYLE_PAD_ROW, 2},
        {"back menu item", false, GuiThemeRoleMenuItem, 0, M, UI_STYLE_TEXT_COLOR, 0xAAAAAA},
        {"back menu item no box", false, GuiThemeRoleMenuItem, 0, M, UI_STYLE_BG_OPA, 0},
        {"back menu item bottom", false, GuiThemeRoleMenuItem, 0, M, UI_STYLE_PAD_BOTTOM, 3},
        {"back menu item selected box", false, GuiThemeRoleMenuItem, F, M, UI_STYLE_BG_OPA, 255},
        {"back menu item selected box colour", false, GuiThemeRoleMenuItem, F, M, UI_STYLE_BG_COLOR, 0xFFFFFF},
        {"back menu item selected text", false, GuiThemeRoleMenuItem, F, M, UI_STYLE_TEXT_COLOR, 0x000000},
        {"back menu icon recolour", false, GuiThemeRoleMenuIcon, 0, M, UI_STYLE_IMAGE_RECOLOR, 0xAAAAAA},
        {"back menu icon recolour opacity", false, GuiThemeRoleMenuIcon, 0, M, UI_STYLE_IMAGE_RECOLOR_OPA, 255},
        {"back menu icon selected", false, GuiThemeRoleMenuIcon, F, M, UI_STYLE_IMAGE_RECOLOR, 0x000000},
        {"back menu icon margin", false, GuiThemeRoleMenuIcon, 0, M, UI_STYLE_MARGIN_RIGHT, 6},
        {"back arrow hidden", false, GuiThemeRoleMenuArrow, 0, M, UI_STYLE_TEXT_OPA, 0},
        {"back submenu item columns", false, GuiThemeRoleSubmenuItem, 0, M, UI_STYLE_PAD_COLUMN, 3},
        {"back submenu item selected", false, GuiThemeRoleSubmenuItem, F, M, UI_STYLE_BG_COLOR, 0xFFFFFF},
        {"back cursor width", false, GuiThemeRoleSubmenuCursor, 0, M, UI_STYLE_WIDTH, 0},
        {"back cursor margin", false, GuiThemeRoleItemCursor, 0, M, UI_STYLE_MARGIN_RIGHT, -3},
        {"back var item radius", false, GuiThemeRoleVarItem, 0, M, UI_STYLE_RADIUS, 4},
        {"back editor margin", false, GuiThemeRoleValueEditor, 0, M, UI_STYLE_MARGIN_BOTTOM, -3},
        {"back editor columns", false, GuiThemeRoleValueEditor, 0, M, UI_STYLE_PAD_COLUMN, 4},
        {"back editor edited", false, GuiThemeRoleValueEditor, E, M, UI_STYLE_BG_OPA, 255},
        {"back editor not edited", false, GuiThemeRoleValueEditor, 0, M, UI_STYLE_BG_OPA, 0},
        {"back arrow disabled dim", false, GuiThemeRoleEditorArrow, D, M, UI_STYLE_TEXT_COLOR, 0xAAAAAA},
        {"back nav stack rows", false, GuiThemeRoleNavigationStack, 0, M, UI_STYLE_PAD_ROW, 2},
        {"back timer card", false, GuiThemeRoleTimerCard, 0, M, UI_STYLE_TRANSLATE_Y, 2},
        {"back timer card rows", false, GuiThemeRoleTimerCard, 0, M, UI_STYLE_PAD_ROW, 8},
        {"back timer label unstyled", false, GuiThemeRoleTimerLabel, 0, M, UI_STYLE_PAD_ROW, 0},
        // Front display: dim entries, the selected one white; icons and arrows only when selected.
        {"front widget text", true, GuiThemeRoleWidget, 0, M, UI_STYLE_TEXT_COLOR, 0x666666},
        {"front label", true, GuiThemeRoleLabel, 0, M, UI_STYLE_TEXT_COLOR, 0xFFFFFF},
        {"front menu item", true, GuiThemeRoleMenuItem, 0, M, UI_STYLE_TEXT_COLOR, 0x666666},
        {"front menu item selected", true, GuiThemeRoleMenuItem, F, M, UI_STYLE_TEXT_COLOR, 0xFFFFFF},
        {"front menu item no box", true, GuiThemeRoleMenuItem, F, M, UI_STYLE_BG_OPA, 0},
        {"front menu item left", true, GuiThemeRoleMenuItem, 0, M, UI_STYLE_PAD_LEFT, 2},
        {"front icon hidden", true, GuiThemeRoleMenuIcon, 0, M, UI_STYLE_IMAGE_OPA, 0},
        {"front icon selected", true, GuiThemeRoleMenuIcon, F, M, UI_STYLE_IMAGE_OPA, 255},
        {"front icon margin", true, GuiThemeRoleMenuIcon, F, M, UI_STYLE_MARGIN_RIGHT, 4},
        {"front sub-label", true, GuiThemeRoleMenuSubLabel, 0, M, UI_STYLE_MAX_WIDTH, 22},
        {"front arrow hidden", true, GuiThemeRoleMenuArrow, 0, M, UI_STYLE_TEXT_OPA, 0},
        {"front arrow selected", true, GuiThemeRoleMenuArrow, F, M, UI_STYLE_TEXT_OPA, 255},
        {"front arrow pad", true, GuiThemeRoleMenuArrow, 0, M, UI_STYLE_PAD_LEFT, 3},
        {"front submenu rows", true, GuiThemeRoleSubmenu, 0, M, UI_STYLE_PAD_ROW, 1},
        {"front submenu scroll bar hidden", true, GuiThemeRoleSubmenu, 0, UI_PART_SCROLLBAR, UI_STYLE_WIDTH, 0},
        {"front cursor hidden", true, GuiThemeRoleSubmenuCursor, 0, M, UI_STYLE_TEXT_OPA, 0},
        {"front cursor selected", true, GuiThemeRoleSubmenuCursor, F, M, UI_STYLE_TEXT_COLOR, 0xFFFFFF},
        {"front item cursor edited", true, GuiThemeRoleItemCursor, E, M, UI_STYLE_TEXT_COLOR, 0x666666},
        {"front editor columns", true, GuiThemeRoleValueEditor, 0, M, UI_STYLE_PAD_COLUMN, 2},
        {"front editor edited", true, GuiThemeRoleValueEditor, E, M, UI_STYLE_TEXT_COLOR, 0xFFFFFF},
        {"front arrow disabled", true, GuiThemeRoleEditorArrow, D, M, UI_STYLE_TEXT_OPA, 255},
        {"front timer label", true, GuiThemeRoleTimerLabel, 0, M, UI_STYLE_TEXT_COLOR, 0xFFFFFF},
        {"front timer card unstyled", true, GuiThemeRoleTimerCard, 0, M, UI_STYLE_BG_OPA, 0},
    };
    // Makes sure the role classes exist and are registered before any object is created. After the
    // first call it only returns the stored list.
    role_classes();
    Displays displays;
    for(const Expect& c : cases) {
        ui_display_t* disp = c.front ? displays.front : displays.back;
        // Each row gets a fresh object on the chosen display's active screen. It is deleted after
        // the check, so no state carries over to the next row.
        ui_obj_t* obj = ui_obj_class_create(class_of(c.role), ui_display_get_screen_active(disp));
        if(c.state) ui_obj_add_state(obj, c.state);
        // The cast to int32_t keeps the value unchanged, since 0xRRGGBB stays below 2^24. For
        // example, a focused back menu item reads text 0x000000 on a 0xFFFFFF box.
        int32_t got = is_color(c.prop) ? static_cast<int32_t>(color(obj, c.part, c.prop)) : num(obj, c.part, c.prop);
        EXPECT_EQ(got, c.value) << c.what;
        ui_obj_delete(obj);
    }
}

TEST(GuiTheme, ToolkitClassesFontsAndScreens) {
    Displays displays;
    for(bool front : {true, false}) {
        ui_display_t* disp = front ? displays.front : displays.back;
        ui_obj_t* screen = ui_display_get_screen_active(disp);
        EXPECT_EQ(num(screen, M, UI_STYLE_BG_OPA), 255);
        EXPECT_EQ(color(screen, M, UI_STYLE_BG_COLOR), 0x000000u);
        // The screen's scroll bar is 0 wide on the front display and 3 on the back.
        EXPECT_EQ(num(screen, UI_PART_SCROLLBAR, UI_STYLE_WIDTH), front ? 0 : 3);

        ui_obj_t* plain = ui_obj_create(screen);
        // An unregistered object gets its theme's normal font, matching the font_normal checks at
        // the end of this test.
        EXPECT_EQ(font(plain), front ? &ui_font_tiny5_8 : &ui_font_cubic_12);
        EXPECT_EQ(color(plain, M, UI_STYLE_TEXT_COLOR), front ? 0x666666u : 0xAAAAAAu);

        ui_obj_t* bar = ui_bar_create(screen);
        // The bar's indicator text is white on both displays.
        EXPECT_EQ(color(bar, UI_PART_INDICATOR, UI_STYLE_TEXT_COLOR), 0xFFFFFFu);

        // Roles are not inherited: a derived class is styled only once it registers.
        static ui_class_t derived = {};
        // It derives from the menu-arrow class yet gets role None and zero padding until it is
        // registered itself.
        derived.base = class_of(GuiThemeRoleMenuArrow);
        derived.name = "derived";
        ui_obj_t* arrow = ui_obj_class_create(&derived, screen);
        EXPECT_EQ(gui_theme_get_role(arrow), GuiThemeRoleNone);
        EXPECT_EQ(num(arrow, M, UI_STYLE_PAD_LEFT), 0);
        ui_obj_delete(arrow);
        gui_theme_register_class(&derived, GuiThemeRoleMenuArrow);
        arrow = ui_obj_class_create(&derived, screen);
        EXPECT_EQ(gui_theme_get_role(arrow), GuiThemeRoleMenuArrow);
        // Once registered it picks up the menu arrow's left padding: 3 on the front display and 2
        // on the back.
        EXPECT_EQ(num(arrow, M, UI_STYLE_PAD_LEFT), front ? 3 : 2);
        if(!front) {
            EXPECT_EQ(font(arrow), &ui_font_tiny5_8); // the back theme's small font
        }
        // Unregistering puts `derived` back to role None, so the second pass of the loop starts
        // unstyled again.
        gui_theme_register_class(&derived, GuiThemeRoleNone);
        ui_obj_delete(arrow);
    }
    // The font triples each theme offers. On the back display the normal and large fonts are the
    // same.
    const ui_theme_t* front = gui_theme_get(GuiThemeDisplayFront);
    const ui_theme_t* back = gui_theme_get(GuiThemeDisplayBack);
    EXPECT_EQ(front->font_small, &ui_font_tiny_6);
    EXPECT_EQ(front->font_normal, &ui_font_tiny5_8);
    EXPECT_EQ(front->font_large, &ui_font_ark_numerals_regular_10);
    EXPECT_EQ(back->font_small, &ui_font_tiny5_8);
    EXPECT_EQ(back->font_normal, &ui_font_cubic_12);
    EXPECT_EQ(back->font_large, &ui_font_cubic_12);
}

TEST(GuiTheme, SevenFontsByNameWithTheirHeights) {
    const struct {
        const char* name;
        uint8_t height;
    } fonts[] = {
        {"tiny_6", 6},
        {"tiny5_8", 8},
        {"cubic_12", 12},
        {"ark_numerals_regular_10", 10},
        {"ark_numerals_condensed_10", 10},
        {"ark_numerals_small_10", 10},
        {"somybmp_7", 7},
    };
    for(const auto& f : fonts) {
        const ui_font_t* font = gui_font_get(f.name);
        // The font found for a name carries that same name, together with its line height.
        EXPECT_EQ(std::string(font->name), f.name);
        EXPECT_EQ(font->line_height, f.height) << f.name;
    }
}

TEST(GuiThemeDeathTest, UnknownFontAndRoleAreProgrammingErrors) {
    // The threadsafe style re-runs the test binary in the child instead of forking the running
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An unknown font name ends the process with code 99 and the message "quon_check failed".
    EXPECT_EXIT(gui_font_get("comic_sans"), ::testing::ExitedWithCode(99), "quon_check failed");
    static ui_class_t cls = {};
    // GuiThemeRoleMax comes after the last role, and registering a class under it fails the same
    // check.
    EXPECT_EXIT(gui_theme_register_class(&cls, GuiThemeRoleMax), ::testing::ExitedWithCode(99), "quon_check failed");
}

} // namespace
