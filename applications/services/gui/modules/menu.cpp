/*
 * Builds a menu as a list widget whose rows are menu_item objects, each holding its index,
 * callback and context plus the parts that show its selection. menu_alloc registers the theme
 * roles, sets up the column and focus group, and feeds input to menu_input. menu_input passes key
 * presses through list_choice_input, with menu_choose as the row action. Rows come from
 * menu_add_item and are added to the group only after their parts exist.
 */
#include "menu.h"

#include "list_i.h"

#include <core/check.h>

namespace {

struct MenuData {
    ui_group_t* group;
};

// Class data of each row; the callback may be null, and choosing such a row then does nothing.
struct MenuItemData {
    uint32_t index;
    MenuItemCallback callback;
    void* context;
    // The parts that show the row's selection besides the row itself.
    ui_obj_t* icon;
    ui_obj_t* sub_label;
    ui_obj_t* arrow;
};

void menu_destructor(ui_obj_t* obj);
void menu_item_event(ui_obj_t* obj, ui_event_t* e);

} // namespace

extern "C" {

// Fills its parent by default; the row class below is full width and as high as its content.
const ui_class_t menu_class = {
    &widget_class, "menu",          sizeof(MenuData), UI_PCT(100), UI_PCT(100),
    nullptr,       menu_destructor, nullptr,          nullptr,     nullptr,
};
const ui_class_t menu_item_class = {
    &ui_obj_class, "menu_item", sizeof(MenuItemData), UI_PCT(100), UI_SIZE_CONTENT,
    nullptr,       nullptr,     menu_item_event,      nullptr,     nullptr,
};
// The part classes add no data; they exist so the theme can style the icon, sub-label and arrow by
// role.
const ui_class_t menu_icon_class = {&ui_image_class, "menu_icon", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
const ui_class_t menu_sub_label_class = {
    &ui_label_class, "menu_sub_label", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const ui_class_t menu_arrow_class = {
    &ui_label_class, "menu_arrow", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // extern "C"

namespace {

MenuData* data_of(Menu* menu) {
    quon_check(menu);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(menu));
    quon_check(ui_obj_has_class(obj, &menu_class));
    return static_cast<MenuData*>(ui_obj_class_data(obj, &menu_class));
}

MenuItemData* item_data(ui_obj_t* item) {
    return static_cast<MenuItemData*>(ui_obj_class_data(item, &menu_item_class));
}

void menu_destructor(ui_obj_t* obj) {
    auto* d = static_cast<MenuData*>(ui_obj_class_data(obj, &menu_class));
    // The group is made by list_setup and kept only in the menu's data, so it is deleted here with
    // the widget.
    ui_group_delete(d->group);
    d->group = nullptr;
}

void menu_item_event(ui_obj_t* obj, ui_event_t* e) {
    const ui_event_code_t code = ui_event_get_code(e);
    // Focus goes to the row; this mirrors it onto the parts so their focused styles show too.
    // Parts still null are skipped by list_part_set_focused.
    if(code != UI_EVENT_FOCUSED && code != UI_EVENT_DEFOCUSED) return;
    MenuItemData* d = item_data(obj);
    const bool focused = code == UI_EVENT_FOCUSED;
    list_part_set_focused(d->icon, focused);
    list_part_set_focused(d->sub_label, focused);
    list_part_set_focused(d->arrow, focused);
}

bool menu_choose(ui_obj_t* row) {
    MenuItemData* item = item_data(row);
    // Returning false leaves OK or Start unconsumed for a row without a callback.
    if(!item->callback) return false;
    item->callback(item->index, item->context);
    return true;
}

bool menu_input(Widget* widget, const InputEvent* event) {
    return list_choice_input(data_of(reinterpret_cast<Menu*>(widget))->group, event, menu_choose);
}

} // namespace

Menu* menu_alloc(Widget* parent) {
    list_register_role(&menu_class, GuiThemeRoleMenu);
    list_register_role(&menu_item_class, GuiThemeRoleMenuItem);
    list_register_role(&menu_icon_class, GuiThemeRoleMenuIcon);
    list_register_role(&menu_sub_label_class, GuiThemeRoleMenuSubLabel);
    list_register_role(&menu_arrow_class, GuiThemeRoleMenuArrow);
    Widget* widget = widget_alloc_class(&menu_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    static_cast<MenuData*>(ui_obj_class_data(obj, &menu_class))->group = list_setup(obj);
    widget_set_input_feed_callback(widget, menu_input);
    return reinterpret_cast<Menu*>(widget);
}

void menu_free(Menu* menu) {
    data_of(menu);
    widget_free(reinterpret_cast<Widget*>(menu));
}

Widget* menu_get_base(Menu* menu) {
    data_of(menu);
    return reinterpret_cast<Widget*>(menu);
}

void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context) {
    MenuData* d = data_of(menu);
    quon_check(label && icon_source);
    ui_obj_t* list = widget_get_obj(reinterpret_cast<Widget*>(menu));
    ui_obj_t* row = list_row_create(list, &menu_item_class);
    MenuItemData* item = item_data(row);
    item->index = index;
    item->callback = callback;
    item->context = context;

    item->icon = list_add_part(row, &menu_icon_class);
    ui_image_set_src_path(item->icon, icon_source);
    ui_obj_t* text = list_add_part(row, &ui_label_class);
    ui_label_set_text(text, label);
    // Grows into the free width, pushing the sub-label and arrow to the row's right end.
    ui_obj_set_flex_grow(text, 1);
    item->sub_label = list_add_part(row, &menu_sub_label_class);
    ui_label_set_long_mode(item->sub_label, UI_LABEL_LONG_CLIP);
    // An empty sub-label keeps the part but sets no text on it.
    if(sub_label && sub_label[0] != '\0') ui_label_set_text(item->sub_label, sub_label);
    item->arrow = list_add_part(row, &menu_arrow_class);
    // A null sub_label gives an empty arrow, so neither shows; an empty string still gets ">".
    ui_label_set_text(item->arrow, sub_label ? ">" : "");
    // Added last so the parts already exist when the row's first focus event arrives.
    ui_group_add_obj(d->group, row);
}
