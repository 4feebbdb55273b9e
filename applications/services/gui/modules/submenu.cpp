/*
 * Builds the submenu widget on top of the shared list helpers. submenu_alloc registers theme roles
 * for the menu, its rows and the cursor mark, then creates the widget and a focus group with
 * list_setup, and routes key input to list_choice_input. Each submenu_add_item makes a row holding
 * its own index, callback and context, with a cursor label and a text label that grows, and adds
 * that row to the group. Focus events on a row switch its cursor part on or off, and choosing a
 * row calls its callback. The group sits in the widget's class data and is deleted by the class
 * destructor.
 */
#include "submenu.h"

#include "list_i.h"

#include <core/check.h>

namespace {

// Focus group that the row keys walk; set in submenu_alloc, then deleted and nulled in
// submenu_destructor.
struct SubmenuData {
    ui_group_t* group;
};

struct SubmenuItemData {
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
    // Label part made in submenu_add_item; its focused state follows the row's focus events.
    ui_obj_t* cursor;
};

void submenu_destructor(ui_obj_t* obj);
void submenu_item_event(ui_obj_t* obj, ui_event_t* e);

} // namespace

extern "C" {

const ui_class_t submenu_class = {
    &widget_class, "submenu", sizeof(SubmenuData), UI_PCT(100), UI_PCT(100), nullptr, submenu_destructor, nullptr,
    nullptr,       nullptr,
};
const ui_class_t submenu_item_class = {
    &ui_obj_class, "submenu_item", sizeof(SubmenuItemData), UI_PCT(100), UI_SIZE_CONTENT,
    nullptr,       nullptr,        submenu_item_event,      nullptr,     nullptr,
};
const ui_class_t submenu_cursor_class = {
    &ui_label_class, "submenu_cursor", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // extern "C"

namespace {

// Checks that the handle is non-null and that its object has submenu_class before reaching the
// class data. submenu_free and submenu_get_base call it for these checks alone.
SubmenuData* data_of(Submenu* submenu) {
    quon_check(submenu);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(submenu));
    quon_check(ui_obj_has_class(obj, &submenu_class));
    return static_cast<SubmenuData*>(ui_obj_class_data(obj, &submenu_class));
}

SubmenuItemData* item_data(ui_obj_t* item) {
    return static_cast<SubmenuItemData*>(ui_obj_class_data(item, &submenu_item_class));
}

void submenu_destructor(ui_obj_t* obj) {
    auto* d = static_cast<SubmenuData*>(ui_obj_class_data(obj, &submenu_class));
    ui_group_delete(d->group);
    d->group = nullptr;
}

// Only focus and defocus codes are handled; every other event code leaves the row unchanged.
void submenu_item_event(ui_obj_t* obj, ui_event_t* e) {
    const ui_event_code_t code = ui_event_get_code(e);
    if(code == UI_EVENT_FOCUSED || code == UI_EVENT_DEFOCUSED)
        list_part_set_focused(item_data(obj)->cursor, code == UI_EVENT_FOCUSED);
}

// A row without a callback returns false, so list_choice_input learns that nothing was chosen.
// Otherwise the row's own index and context go to its callback.
bool submenu_choose(ui_obj_t* row) {
    SubmenuItemData* item = item_data(row);
    if(!item->callback) return false;
    item->callback(item->index, item->context);
    return true;
}

bool submenu_input(Widget* widget, const InputEvent* event) {
    return list_choice_input(data_of(reinterpret_cast<Submenu*>(widget))->group, event, submenu_choose);
}

} // namespace

Submenu* submenu_alloc(Widget* parent) {
    // Registered on each alloc, before any object of these classes is created below.
    list_register_role(&submenu_class, GuiThemeRoleSubmenu);
    list_register_role(&submenu_item_class, GuiThemeRoleSubmenuItem);
    list_register_role(&submenu_cursor_class, GuiThemeRoleSubmenuCursor);
    Widget* widget = widget_alloc_class(&submenu_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    static_cast<SubmenuData*>(ui_obj_class_data(obj, &submenu_class))->group = list_setup(obj);
    widget_set_input_feed_callback(widget, submenu_input);
    return reinterpret_cast<Submenu*>(widget);
}

void submenu_free(Submenu* submenu) {
    // Called only to check the handle before the widget is freed.
    data_of(submenu);
    widget_free(reinterpret_cast<Widget*>(submenu));
}

Widget* submenu_get_base(Submenu* submenu) {
    data_of(submenu);
    return reinterpret_cast<Widget*>(submenu);
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context) {
    SubmenuData* d = data_of(submenu);
    quon_check(label);
    ui_obj_t* row = list_row_create(widget_get_obj(reinterpret_cast<Widget*>(submenu)), &submenu_item_class);
    SubmenuItemData* item = item_data(row);
    item->index = index;
    item->callback = callback;
    item->context = context;
    item->cursor = list_add_part(row, &submenu_cursor_class);
    // The cursor part gets a fixed mark. Its visibility is switched by focus, not by changing this
    // text.
    ui_label_set_text(item->cursor, "▹");
    ui_obj_t* text = list_add_part(row, &ui_label_class);
    ui_label_set_text(text, label);
    // Growing the text lets it fill the row width that the cursor part leaves.
    ui_obj_set_flex_grow(text, 1);
    // Added to the group last, so the keys reach the row only once its fields and parts are set.
    ui_group_add_obj(d->group, row);
}
