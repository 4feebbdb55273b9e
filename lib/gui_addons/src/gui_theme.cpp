// The two display themes: their styles, and which class (or class role) gets which styles.

#include <gui_addons/gui_theme.h>

#include <core/check.h>

#include <array>
#include <cstring>
#include <mutex>

namespace {

// --- Class roles -------------------------------------------------------------------------------

struct ClassRole {
    // Compared by address only, so a derived class is a separate entry from its base.
    const ui_class_t* cls;
    GuiThemeRole role;
};

// Module classes are few (one per module and per styled part); a fixed table needs no heap.
constexpr size_t kMaxClassRoles = 64;

// The first count entries are in use, each class at most once; the mutex guards both entries and
// count.
struct ClassRoles {
    std::mutex mutex;
    std::array<ClassRole, kMaxClassRoles> entries{};
    size_t count = 0;
};

ClassRoles& class_roles() {
    static ClassRoles roles;
    return roles;
}

// Exact class only, as the class-to-style table reads: a class derived from a registered one
// gets its base's role only by registering it too.
GuiThemeRole role_of_class(const ui_class_t* cls) {
    ClassRoles& roles = class_roles();
    // Linear search under the lock over at most 64 entries; an unregistered class gives None.
    std::lock_guard<std::mutex> guard(roles.mutex);
    for(size_t i = 0; i < roles.count; i++)
        if(roles.entries[i].cls == cls) return roles.entries[i].role;
    return GuiThemeRoleNone;
}

// --- Styles ------------------------------------------------------------------------------------

const ui_color_t kBlack = ui_color_hex(0x000000);
const ui_color_t kWhite = ui_color_hex(0xFFFFFF);

// Holds only ui_style_t members, as styles_init walks it as an array; a member of any other type
// would break that walk.
struct BackStyles {
    ui_style_t screen, normal, focused, inverted, transparent, scrollbar, menu, menu_item, menu_icon, menu_arrow,
        submenu_item, var_item, submenu_cursor, var_item_editor, nav_stack, timer_card;
};

struct FrontStyles {
    ui_style_t screen, normal, focused, transparent, scrollbar, menu_item, menu_icon, menu_sublabel, menu_arrow,
        submenu, submenu_cursor, var_item_editor, timer_label, margin_right;
};

template <typename Styles>
void styles_init(Styles& s) {
    // Every member is a ui_style_t; initialise them all.
    auto* style = reinterpret_cast<ui_style_t*>(&s);
    // The count is the struct size over one style: 16 for BackStyles and 14 for FrontStyles, given
    // no padding between members.
    for(size_t i = 0; i < sizeof(Styles) / sizeof(ui_style_t); i++) ui_style_init(&style[i]);
}

// Arguments run left, right, top, bottom, so pad(&s.menu, 2, 8, 2, 0) leaves 8 px on the right and
// none below.
void pad(ui_style_t* s, ui_coord_t left, ui_coord_t right, ui_coord_t top, ui_coord_t bottom) {
    ui_style_set_pad_left(s, left);
    ui_style_set_pad_right(s, right);
    ui_style_set_pad_top(s, top);
    ui_style_set_pad_bottom(s, bottom);
}

// Reads the theme's normal and small fonts, so those must be set on the theme before this runs.
void back_styles_init(BackStyles& s, const ui_theme_t& theme) {
    styles_init(s);
    ui_style_set_bg_color(&s.screen, kBlack);
    ui_style_set_bg_opa(&s.screen, UI_OPA_COVER);

    ui_style_set_text_opa(&s.normal, UI_OPA_COVER);
    ui_style_set_text_color(&s.normal, ui_color_hex(0xAAAAAA));
    ui_style_set_text_font(&s.normal, theme.font_normal);

    ui_style_set_text_opa(&s.focused, UI_OPA_COVER);
    ui_style_set_text_color(&s.focused, kWhite);

    // A white fill with black text and black image recolour; added only under focused or edited
    // selectors, it inverts a row while it is selected or edited.
    ui_style_set_bg_opa(&s.inverted, UI_OPA_COVER);
    ui_style_set_bg_color(&s.inverted, kWhite);
    ui_style_set_text_color(&s.inverted, kBlack);
    ui_style_set_image_recolor(&s.inverted, kBlack);

    ui_style_set_bg_opa(&s.transparent, UI_OPA_TRANSP);
    ui_style_set_text_opa(&s.transparent, UI_OPA_TRANSP);

    ui_style_set_bg_opa(&s.scrollbar, UI_OPA_COVER);
    ui_style_set_bg_color(&s.scrollbar, kWhite);
    ui_style_set_width(&s.scrollbar, 3);

    pad(&s.menu, 2, 8, 2, 0);
    ui_style_set_pad_row(&s.menu, 2);

    pad(&s.menu_item, 4, 4, 4, 3);
    ui_style_set_radius(&s.menu_item, 4);

    // Icons are recoloured at full opacity to the same grey as unfocused text.
    ui_style_set_margin_right(&s.menu_icon, 6);
    ui_style_set_image_recolor(&s.menu_icon, ui_color_hex(0xAAAAAA));
    ui_style_set_image_recolor_opa(&s.menu_icon, UI_OPA_COVER);

    ui_style_set_pad_top(&s.menu_arrow, 2);
    ui_style_set_pad_left(&s.menu_arrow, 2);
    ui_style_set_text_font(&s.menu_arrow, theme.font_small);

    // Text-list rows and value rows share the menu row's padding (4, 4, 4, 3) plus a 3 px gap
    // between children.
    for(ui_style_t* item : {&s.submenu_item, &s.var_item}) {
        pad(item, 4, 4, 4, 3);
        ui_style_set_pad_column(item, 3);
        ui_style_set_radius(item, 4);
    }

    // Zero width and a -3 margin equal to the 3 px column gap of its row, so the cursor mark adds
    // no net width to the row.
    ui_style_set_width(&s.submenu_cursor, 0);
    ui_style_set_margin_right(&s.submenu_cursor, -3);

    // The negative margins match the var_item padding (4, 4, 4, 3) that the editor also carries,
    // so the two cancel along each edge.
    ui_style_set_pad_column(&s.var_item_editor, 4);
    ui_style_set_margin_left(&s.var_item_editor, -4);
    ui_style_set_margin_right(&s.var_item_editor, -4);
    ui_style_set_margin_top(&s.var_item_editor, -4);
    ui_style_set_margin_bottom(&s.var_item_editor, -3);

    ui_style_set_pad_row(&s.nav_stack, 2);

    // The card is a white rounded panel shifted 2 px down, with 4 px above and below and 8 px
    // between its rows.
    ui_style_set_bg_opa(&s.timer_card, UI_OPA_COVER);
    ui_style_set_bg_color(&s.timer_card, kWhite);
    ui_style_set_pad_row(&s.timer_card, 8);
    ui_style_set_pad_top(&s.timer_card, 4);
    ui_style_set_pad_bottom(&s.timer_card, 4);
    ui_style_set_translate_y(&s.timer_card, 2);
    ui_style_set_radius(&s.timer_card, 4);
}

// Reads the front theme's normal font, set before this call; unfocused text here is the darker
// grey 0x666666.
void front_styles_init(FrontStyles& s, const ui_theme_t& theme) {
    styles_init(s);
    ui_style_set_bg_color(&s.screen, kBlack);
    ui_style_set_bg_opa(&s.screen, UI_OPA_COVER);

    ui_style_set_text_opa(&s.normal, UI_OPA_COVER);
    ui_style_set_text_color(&s.normal, ui_color_hex(0x666666));
    ui_style_set_text_font(&s.normal, theme.font_normal);

    ui_style_set_text_opa(&s.focused, UI_OPA_COVER);
    ui_style_set_text_color(&s.focused, kWhite);

    ui_style_set_bg_opa(&s.transparent, UI_OPA_TRANSP);
    ui_style_set_text_opa(&s.transparent, UI_OPA_TRANSP);
    // Image opacity too, so images with this style, as the front menu icon, are hidden along with
    // text and background.
    ui_style_set_image_opa(&s.transparent, UI_OPA_TRANSP);

    // The LED matrix has no room for a scroll bar: width 0 hides it.
    ui_style_set_bg_opa(&s.scrollbar, UI_OPA_COVER);
    ui_style_set_bg_color(&s.scrollbar, kWhite);
    ui_style_set_width(&s.scrollbar, 0);

    pad(&s.menu_item, 2, 2, 0, 0);
    ui_style_set_image_opa(&s.menu_icon, UI_OPA_COVER);
    ui_style_set_max_width(&s.menu_sublabel, 22);
    ui_style_set_pad_left(&s.menu_arrow, 3);
    ui_style_set_pad_row(&s.submenu, 1);
    ui_style_set_pad_left(&s.submenu_cursor, 2);
    ui_style_set_pad_right(&s.submenu_cursor, 1);
    ui_style_set_pad_column(&s.var_item_editor, 2);
    ui_style_set_pad_row(&s.timer_label, 1);
    ui_style_set_text_color(&s.timer_label, kWhite);
    ui_style_set_margin_right(&s.margin_right, 4);
}

// Part alone selects the default state; the last three add a state, so their styles apply only
// while the object is focused, edited or disabled.
constexpr ui_selector_t kMain = UI_PART_MAIN;
constexpr ui_selector_t kScrollbar = UI_PART_SCROLLBAR;
constexpr ui_selector_t kIndicator = UI_PART_INDICATOR;
constexpr ui_selector_t kFocused = UI_PART_MAIN | UI_STATE_FOCUSED;
constexpr ui_selector_t kEdited = UI_PART_MAIN | UI_STATE_EDITED;
constexpr ui_selector_t kDisabled = UI_PART_MAIN | UI_STATE_DISABLED;

// The style is passed by address and referenced by the object, which is why the style sets must
// outlive every styled object.
void add(ui_obj_t* obj, const ui_style_t& style, ui_selector_t selector = kMain) {
    ui_obj_add_style(obj, &style, selector);
}

// Styles shared by both themes for the toolkit's own classes; true when the object was one.
template <typename Styles>
bool apply_builtin(const Styles& s, ui_obj_t* obj) {
    // Screens are tested first, so a parentless object gets the screen style whatever its class.
    if(!ui_obj_get_parent(obj)) {
        add(obj, s.screen);
        add(obj, s.scrollbar, kScrollbar);
        return true;
    }
    if(ui_obj_check_type(obj, &ui_obj_class)) {
        add(obj, s.normal);
        add(obj, s.scrollbar, kScrollbar);
        return true;
    }
    if(ui_obj_check_type(obj, &ui_bar_class)) {
        add(obj, s.normal);
        add(obj, s.focused, kIndicator);
        return true;
    }
    // Not one of the toolkit's own classes handled here: the caller falls back to the class role.
    return false;
}

void back_apply(ui_theme_t* theme, ui_obj_t* obj) {
    // user_data is set by Themes to the matching style set, so this cast holds only for the back
    // theme.
    const BackStyles& s = *static_cast<const BackStyles*>(theme->user_data);
    if(apply_builtin(s, obj)) return;
    switch(gui_theme_get_role(obj)) {
    case GuiThemeRoleWidget: add(obj, s.normal); break;
    // Labels on the back display always take the white focused text and carry the scroll bar
    // style.
    case GuiThemeRoleLabel:
        add(obj, s.focused);
        add(obj, s.scrollbar, kScrollbar);
        break;
    case GuiThemeRoleMenu:
    case GuiThemeRoleSubmenu:
    case GuiThemeRoleVarItemList:
        add(obj, s.menu);
        add(obj, s.scrollbar, kScrollbar);
        break;
    case GuiThemeRoleMenuItem:
        add(obj, s.normal);
        add(obj, s.menu_item);
        add(obj, s.inverted, kFocused);
        break;
    case GuiThemeRoleMenuIcon:
        add(obj, s.menu_icon);
        add(obj, s.inverted, kFocused);
        break;
    case GuiThemeRoleMenuArrow:
        add(obj, s.menu_arrow);
        // Transparent in the default state; the inverted style is added only for the focused
        // state.
        add(obj, s.transparent);
        add(obj, s.inverted, kFocused);
        break;
    case GuiThemeRoleSubmenuItem:
        add(obj, s.normal);
        add(obj, s.submenu_item);
        add(obj, s.inverted, kFocused);
        break;
    case GuiThemeRoleSubmenuCursor:
    case GuiThemeRoleItemCursor: add(obj, s.submenu_cursor); break;
    case GuiThemeRoleVarItem:
        add(obj, s.normal);
        add(obj, s.var_item);
        add(obj, s.inverted, kFocused);
        break;
    case GuiThemeRoleValueEditor:
        add(obj, s.var_item);
        add(obj, s.var_item_editor);
        add(obj, s.inverted, kEdited);
        break;
    case GuiThemeRoleEditorArrow:
        add(obj, s.menu_arrow);
        // A disabled arrow gets the grey text and keeps its arrow font.
        add(obj, s.normal, kDisabled);
        add(obj, s.menu_arrow, kDisabled);
        break;
    case GuiThemeRoleNavigationStack:
        add(obj, s.normal);
        add(obj, s.nav_stack);
        break;
    case GuiThemeRoleTimerCard: add(obj, s.timer_card); break;
    default: // menu sub-label, timer label and unknown classes: nothing on this display
        break;
    }
}

void front_apply(ui_theme_t* theme, ui_obj_t* obj) {
    const FrontStyles& s = *static_cast<const FrontStyles*>(theme->user_data);
    if(apply_builtin(s, obj)) return;
    switch(gui_theme_get_role(obj)) {
    case GuiThemeRoleWidget: add(obj, s.normal); break;
    case GuiThemeRoleLabel: add(obj, s.focused); break;
    // Front menus get no style, only centred vertical scroll snapping.
    case GuiThemeRoleMenu: ui_obj_set_scroll_snap_y(obj, UI_SCROLL_SNAP_CENTER); break;
    case GuiThemeRoleMenuItem:
        add(obj, s.normal);
        add(obj, s.menu_item);
        add(obj, s.focused, kFocused);
        break;
    case GuiThemeRoleMenuIcon:
        // Shown only while its item is selected.
        add(obj, s.transparent);
        add(obj, s.margin_right);
        add(obj, s.menu_icon, kFocused);
        add(obj, s.margin_right, kFocused);
        break;
    case GuiThemeRoleMenuSubLabel: add(obj, s.menu_sublabel); break;
    case GuiThemeRoleMenuArrow:
        add(obj, s.menu_arrow);
        add(obj, s.transparent);
        add(obj, s.focused, kFocused);
        break;
    // Lists snap to the centre; their scroll bar style has width 0 here, so it is not drawn.
    case GuiThemeRoleSubmenu:
        ui_obj_set_scroll_snap_y(obj, UI_SCROLL_SNAP_CENTER);
        add(obj, s.normal);
        add(obj, s.submenu);
        add(obj, s.scrollbar, kScrollbar);
        break;
    // Text-list rows have no style of their own until focused, when their text turns white.
    case GuiThemeRoleSubmenuItem: add(obj, s.focused, kFocused); break;
    case GuiThemeRoleSubmenuCursor:
        add(obj, s.transparent);
        add(obj, s.submenu_cursor);
        add(obj, s.focused, kFocused);
        break;
    case GuiThemeRoleVarItemList:
        ui_obj_set_scroll_snap_y(obj, UI_SCROLL_SNAP_CENTER);
        add(obj, s.normal);
        add(obj, s.scrollbar, kScrollbar);
        break;
    case GuiThemeRoleVarItem:
        add(obj, s.normal);
        add(obj, s.focused, kFocused);
        break;
    case GuiThemeRoleValueEditor:
        add(obj, s.normal);
        add(obj, s.var_item_editor);
        add(obj, s.focused, kEdited);
        break;
    // The cursor mark is hidden by default, grey while its row is edited and white when focused.
    case GuiThemeRoleItemCursor:
        add(obj, s.transparent);
        add(obj, s.submenu_cursor);
        add(obj, s.normal, kEdited);
        add(obj, s.focused, kFocused);
        break;
    case GuiThemeRoleEditorArrow: add(obj, s.normal, kDisabled); break;
    case GuiThemeRoleTimerLabel: add(obj, s.timer_label); break;
    default: // navigation stack, timer card and unknown classes: nothing on this display
        break;
    }
}

// Both themes and their style sets live in one object, so each theme's user_data can point at a
// member of it.
struct Themes {
    ui_theme_t front{};
    ui_theme_t back{};
    FrontStyles front_styles{};
    BackStyles back_styles{};

    // For each theme the fonts and user_data are set before its styles are built, since the style
    // init reads the theme's fonts.
    Themes() {
        front.apply = front_apply;
        front.font_small = &ui_font_tiny_6;
        front.font_normal = &ui_font_tiny5_8;
        front.font_large = &ui_font_ark_numerals_regular_10;
        front.user_data = &front_styles;
        front_styles_init(front_styles, front);

        back.apply = back_apply;
        back.font_small = &ui_font_tiny5_8;
        back.font_normal = &ui_font_cubic_12;
        back.font_large = &ui_font_cubic_12;
        back.user_data = &back_styles;
        back_styles_init(back_styles, back);
    }
};

} // namespace

extern "C" {

// Registering a class again only changes its role, so it takes no new entry.
void gui_theme_register_class(const ui_class_t* cls, GuiThemeRole role) {
    quon_check(cls);
    quon_check(role < GuiThemeRoleMax);
    ClassRoles& roles = class_roles();
    std::lock_guard<std::mutex> guard(roles.mutex);
    for(size_t i = 0; i < roles.count; i++) {
        if(roles.entries[i].cls == cls) {
            roles.entries[i].role = role;
            return;
        }
    }
    // The capacity check comes after the duplicate search, so re-registering a known class still
    // works when all 64 entries are used.
    quon_check(roles.count < kMaxClassRoles);
    roles.entries[roles.count++] = ClassRole{cls, role};
}

// Called from both apply functions for each object not handled as a built-in class; each call
// takes the class table's lock.
GuiThemeRole gui_theme_get_role(const ui_obj_t* obj) {
    quon_check(obj);
    return role_of_class(ui_obj_get_class(obj));
}

ui_theme_t* gui_theme_get(GuiThemeDisplay display) {
    quon_check(display < GuiThemeDisplayMax);
    // Made once and never released: every styled object refers to these styles.
    static Themes* themes = new Themes();
    // Both displays share the one Themes object, so asking for either display first builds both
    // themes.
    return display == GuiThemeDisplayFront ? &themes->front : &themes->back;
}

const ui_font_t* gui_font_get(const char* name) {
    quon_check(name);
    // Lookup is by the font's registered name; a name the toolkit does not know fails the check
    // below rather than returning null.
    const ui_font_t* font = ui_font_get(name);
    quon_check(font);
    return font;
}
}
