/*
 * Builds a list widget of value rows (spinbox, timebox, selector, switch), each with a cursor, a
 * label and an editor made of a left arrow, the value text and a right arrow. add_item builds a
 * row and its per-row VarItemData; finish_item then shows the value and adds the row to the list's
 * focus group, so every public add function goes through both in that order. list_input is the
 * widget's key handler: with no row in editing, Up and Down move focus and Ok or Start open the
 * focused row's editor; while a row is edited, keys change its value within min..max and report
 * each change through the row's callback. The destructors release the group and each row's owned
 * strings and vectors.
 */
#include "var_item_list.h"

#include "list_i.h"

#include <core/check.h>
#include <core/string.h>

#include <string>
#include <vector>

namespace {

// Class data of the list object; editing non-null means keys go to that row's value instead of
// moving the selection.
struct VarItemListData {
    ui_group_t* group;
    ui_obj_t* editing; // the row whose value is being edited, or null
};

// Class data of each row: the value range and current value, the texts used to format it, and the
// part objects refresh updates.
struct VarItemData {
    VarItemType type;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    QuonString* suffix;                // null: none
    // Owns the selector's strings; choice_texts points into them, so neither vector is changed
    // once both are filled.
    std::vector<std::string>* choices; // selector texts
    std::vector<const char*>* choice_texts;
    VarItemChangeCallback callback;
    void* context;
    ui_obj_t* cursor;
    ui_obj_t* editor;
    ui_obj_t* left;
    ui_obj_t* value_label;
    ui_obj_t* right;
    QuonString* text; // what value_label shows
};

void list_destructor(ui_obj_t* obj);
void item_destructor(ui_obj_t* obj);
void item_event(ui_obj_t* obj, ui_event_t* e);

} // namespace

extern "C" {

// The list derives from widget_class, carries VarItemListData and fills its parent;
// list_destructor releases its focus group.
const ui_class_t var_item_list_class = {
    &widget_class, "var_item_list", sizeof(VarItemListData), UI_PCT(100),
    UI_PCT(100),   nullptr,         list_destructor,         nullptr,
    nullptr,       nullptr,
};
// A row is as wide as the list and as high as its content; item_destructor frees its owned data,
// and item_event follows its focus.
const ui_class_t var_item_class = {
    &ui_obj_class, "var_item",      sizeof(VarItemData), UI_PCT(100), UI_SIZE_CONTENT,
    nullptr,       item_destructor, item_event,          nullptr,     nullptr,
};
const ui_class_t var_item_cursor_class = {
    &ui_label_class, "var_item_cursor", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const ui_class_t var_item_editor_class = {
    &ui_obj_class, "var_item_editor", 0, UI_SIZE_CONTENT, UI_SIZE_CONTENT, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const ui_class_t var_item_arrow_class = {
    &ui_label_class, "var_item_arrow", 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // extern "C"

namespace {

VarItemListData* list_data(VarItemList* list) {
    // Checks both the pointer and the object's class before handing out class data, so any wrong
    // handle fails here.
    quon_check(list);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(list));
    quon_check(ui_obj_has_class(obj, &var_item_list_class));
    return static_cast<VarItemListData*>(ui_obj_class_data(obj, &var_item_list_class));
}

// Unchecked form for objects already known to be rows, such as those inside the destructor and the
// event handler.
VarItemData* item_data(ui_obj_t* row) {
    return static_cast<VarItemData*>(ui_obj_class_data(row, &var_item_class));
}

VarItemData* item_data(VarItem* item) {
    quon_check(item);
    ui_obj_t* row = reinterpret_cast<ui_obj_t*>(item);
    quon_check(ui_obj_has_class(row, &var_item_class));
    return item_data(row);
}

void list_destructor(ui_obj_t* obj) {
    auto* d = static_cast<VarItemListData*>(ui_obj_class_data(obj, &var_item_list_class));
    ui_group_delete(d->group);
    d->group = nullptr;
    d->editing = nullptr;
}

void item_destructor(ui_obj_t* obj) {
    VarItemData* d = item_data(obj);
    // Deleting a null vector does nothing, so rows that are not selectors need no test here.
    if(d->suffix) quon_string_free(d->suffix);
    if(d->text) quon_string_free(d->text);
    delete d->choices;
    delete d->choice_texts;
    d->suffix = nullptr;
    d->text = nullptr;
    d->choices = nullptr;
    d->choice_texts = nullptr;
}

void set_state(ui_obj_t* obj, ui_state_t state, bool on) {
    if(on)
        ui_obj_add_state(obj, state);
    else
        ui_obj_remove_state(obj, state);
}

void item_event(ui_obj_t* obj, ui_event_t* e) {
    const ui_event_code_t code = ui_event_get_code(e);
    // Keeps the cursor part's look in step with the row's focus.
    if(code == UI_EVENT_FOCUSED || code == UI_EVENT_DEFOCUSED)
        list_part_set_focused(item_data(obj)->cursor, code == UI_EVENT_FOCUSED);
}

void refresh(VarItemData* d) {
    const VarItemValueFormat format{d->type,
                                    d->min,
                                    d->max,
                                    d->flags,
                                    d->suffix ? quon_string_get_cstr(d->suffix) : nullptr,
                                    d->choice_texts ? d->choice_texts->data() : nullptr,
                                    d->choice_texts ? uint32_t(d->choice_texts->size()) : 0};
    var_item_value_format(&format, d->value, d->text);
    ui_label_set_text(d->value_label, quon_string_get_cstr(d->text));
    // An arrow is disabled exactly at its end of the range: a timebox from 15 to 120 at 15
    // disables the left arrow only.
    set_state(d->left, UI_STATE_DISABLED, d->value == d->min);
    set_state(d->right, UI_STATE_DISABLED, d->value == d->max);
}

void set_editing(VarItemListData* l, ui_obj_t* row, bool editing) {
    VarItemData* d = item_data(row);
    // While edited the value takes the edited look and the row gives up its selected one.
    set_state(d->editor, UI_STATE_EDITED, editing);
    set_state(row, UI_STATE_FOCUSED, !editing);
    set_state(d->cursor, UI_STATE_FOCUSED, !editing);
    set_state(d->cursor, UI_STATE_EDITED, editing);
    // At most one row is in editing, and this pointer is what list_input consults first.
    l->editing = editing ? row : nullptr;
}

void changed(ui_obj_t* row) {
    VarItemData* d = item_data(row);
    // A VarItem handle is the row object itself, so the callback gets the same pointer the add
    // function returned.
    if(d->callback) d->callback(reinterpret_cast<VarItem*>(row), d->context);
}

bool list_input(Widget* widget, const InputEvent* event) {
    VarItemListData* l = list_data(reinterpret_cast<VarItemList*>(widget));
    // Long, press and other event types are never consumed.
    if(event->type != InputTypeShort) return false;
    if(l->editing) {
        ui_obj_t* row = l->editing;
        VarItemData* d = item_data(row);
        switch(event->key) {
        case InputKeyUp:
            // The value always stays min + k × step, and add_item requires (max − min) to be a
            // multiple of step, so stepping up from below max never passes it; at max the key is
            // still consumed, with no change and no callback.
            if(d->value < d->max) {
                d->value += d->step;
                refresh(d);
                changed(row);
            }
            return true;
        case InputKeyDown:
            if(d->value > d->min) {
                d->value -= d->step;
                refresh(d);
                changed(row);
            }
            return true;
        case InputKeyOk:
        // Ok and Start close the editor without a callback, since each Up or Down has already
        // reported its change.
        case InputKeyStart: set_editing(l, row, false); return true;
        case InputKeyBack:
            // Back closes the editor and reports the current value one more time.
            set_editing(l, row, false);
            changed(row);
            return true;
        default: return false;
        }
    }
    ui_obj_t* focused = ui_group_get_focused(l->group);
    // An empty list has nothing focused, so every key passes on.
    if(!focused) return false;
    switch(event->key) {
    // Consumed when the selection moved; at either end the key is left to others.
    case InputKeyUp: ui_group_focus_next(l->group); return ui_group_get_focused(l->group) != focused;
    case InputKeyDown: ui_group_focus_prev(l->group); return ui_group_get_focused(l->group) != focused;
    case InputKeyOk:
    case InputKeyStart: set_editing(l, focused, true); return true;
    default: return false;
    }
}

VarItem* add_item(VarItemList* list, const char* label, VarItemType type, const char* suffix, int32_t min, int32_t max,
                  int32_t step, VarItemChangeCallback callback, void* context) {
    // Only validates the list handle; its data is not needed here.
    list_data(list);
    quon_check(label);
    // The difference is taken in 64 bits because max − min can overflow int32, for example with
    // min = −2000000000 and max = 2000000000.
    quon_check(step > 0 && max >= min && (int64_t(max) - min) % step == 0);
    ui_obj_t* row = list_row_create(widget_get_obj(reinterpret_cast<Widget*>(list)), &var_item_class);
    VarItemData* d = item_data(row);
    d->type = type;
    d->min = min;
    d->max = max;
    d->step = step;
    // Every row starts at its minimum, so a selector starts on its first choice and a switch on 0.
    d->value = min;
    d->suffix = suffix ? quon_string_alloc_set_str(suffix) : nullptr;
    d->text = quon_string_alloc();
    d->callback = callback;
    d->context = context;

    // Parts are added in a fixed order: cursor as child 0, label as child 1 with grow 1 to push
    // the editor right, editor as child 2 holding left arrow, value and right arrow.
    d->cursor = list_add_part(row, &var_item_cursor_class);
    ui_label_set_text(d->cursor, "▹");
    ui_obj_t* text = list_add_part(row, &ui_label_class);
    ui_label_set_text(text, label);
    ui_obj_set_flex_grow(text, 1);
    d->editor = list_add_part(row, &var_item_editor_class);
    ui_obj_set_flex_flow(d->editor, UI_FLEX_FLOW_ROW);
    ui_obj_set_flex_align(d->editor, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_START);
    const ui_theme_t* theme = ui_display_get_theme(ui_obj_get_display(row));
    const char* left_text;
    const char* right_text;
    // The arrow characters are picked from the theme's normal font name, with null passed when the
    // display has no theme or font.
    var_item_value_arrows(theme && theme->font_normal ? theme->font_normal->name : nullptr, &left_text, &right_text);
    d->left = list_add_part(d->editor, &var_item_arrow_class);
    ui_label_set_text(d->left, left_text);
    d->value_label = list_add_part(d->editor, &ui_label_class);
    d->right = list_add_part(d->editor, &var_item_arrow_class);
    ui_label_set_text(d->right, right_text);
    return reinterpret_cast<VarItem*>(row);
}

// Joins the group once the row is complete (and its value shown), so it sees its first focus.
VarItem* finish_item(VarItemList* list, VarItem* item) {
    refresh(item_data(item));
    ui_group_add_obj(list_data(list)->group, reinterpret_cast<ui_obj_t*>(item));
    return item;
}

} // namespace

VarItemList* var_item_list_alloc(Widget* parent) {
    // The theme roles of all five classes are registered before the first object is created, so
    // the parts get their look from the display's theme.
    list_register_role(&var_item_list_class, GuiThemeRoleVarItemList);
    list_register_role(&var_item_class, GuiThemeRoleVarItem);
    list_register_role(&var_item_cursor_class, GuiThemeRoleItemCursor);
    list_register_role(&var_item_editor_class, GuiThemeRoleValueEditor);
    list_register_role(&var_item_arrow_class, GuiThemeRoleEditorArrow);
    Widget* widget = widget_alloc_class(&var_item_list_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    // The focus group from list_setup is stored now; list_destructor deletes it.
    static_cast<VarItemListData*>(ui_obj_class_data(obj, &var_item_list_class))->group = list_setup(obj);
    widget_set_input_feed_callback(widget, list_input);
    return reinterpret_cast<VarItemList*>(widget);
}

void var_item_list_free(VarItemList* list) {
    // Validates the handle before freeing; the destructors then release the group and each row's
    // data.
    list_data(list);
    widget_free(reinterpret_cast<Widget*>(list));
}

Widget* var_item_list_get_base(VarItemList* list) {
    list_data(list);
    return reinterpret_cast<Widget*>(list);
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context) {
    return finish_item(list, add_item(list, label, VarItemTypeSpinbox, suffix, min, max, step, callback, context));
}

// Timebox values are whole minutes; the text form comes from var_item_value_format.
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context) {
    return finish_item(list,
                       add_item(list, label, VarItemTypeTimebox, nullptr, min_mn, max_mn, step_mn, callback, context));
}

namespace {

VarItem* add_selector(VarItemList* list, const char* label, const char* suffix, std::vector<std::string> choices,
                      VarItemChangeCallback callback, void* context) {
    // A selector ranges over indexes 0 to size − 1 in steps of 1, so at least one choice is
    // needed.
    quon_check(!choices.empty());
    VarItem* item =
        add_item(list, label, VarItemTypeSelector, suffix, 0, int32_t(choices.size()) - 1, 1, callback, context);
    VarItemData* d = item_data(item);
    // The strings are moved into the row before finish_item, so the first refresh already shows
    // choice 0.
    d->choices = new std::vector<std::string>(std::move(choices));
    d->choice_texts = new std::vector<const char*>();
    for(const std::string& choice : *d->choices) d->choice_texts->push_back(choice.c_str());
    return finish_item(list, item);
}

} // namespace

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const choice_text[], size_t choice_count,
                                    VarItemChangeCallback callback, void* context) {
    quon_check(choice_text && choice_count >= 1);
    std::vector<std::string> choices;
    for(size_t i = 0; i < choice_count; i++) {
        quon_check(choice_text[i]);
        choices.emplace_back(choice_text[i]);
    }
    return add_selector(list, label, suffix, std::move(choices), callback, context);
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue choices[], size_t choice_count,
                                              VarItemChangeCallback callback, void* context) {
    quon_check(choices && choice_count >= 1);
    // Only the keys are kept; the values stay with the caller, so var_item_set_value_key_value
    // needs the same array passed again.
    std::vector<std::string> keys;
    for(size_t i = 0; i < choice_count; i++) {
        quon_check(choices[i].key);
        keys.emplace_back(choices[i].key);
    }
    return add_selector(list, label, suffix, std::move(keys), callback, context);
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context) {
    // A switch is a range of 0 to 1, shown as "Off" and "On".
    return finish_item(list, add_item(list, label, VarItemTypeSwitch, nullptr, 0, 1, 1, callback, context));
}

void var_item_set_value(VarItem* item, int32_t value) {
    VarItemData* d = item_data(item);
    // The value must lie in range and on the step grid; spinbox 0..10 step 5 accepts 0, 5 and 10
    // only.
    quon_check(value >= d->min && value <= d->max && (int64_t(value) - d->min) % d->step == 0);
    // Setting a value from code never calls the change callback; only key input does.
    if(value == d->value) return;
    d->value = value;
    refresh(d);
}

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue choices[], int32_t value) {
    VarItemData* d = item_data(item);
    quon_check(choices && d->type == VarItemTypeSelector);
    // Scans the indexes 0 to max, so choices must hold at least max + 1 entries; the first match
    // wins, and presets {25, 50} with value 50 give index 1.
    for(int32_t i = 0; i <= d->max; i++) {
        if(choices[i].value == value) {
            var_item_set_value(item, i);
            return;
        }
    }
    quon_crash("no choice has this value");
}

int32_t var_item_get_value(VarItem* item) {
    // For selectors this is the choice index, not the key-value pair's value.
    return item_data(item)->value;
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    VarItemData* d = item_data(item);
    // Replaces the whole flag set and refreshes at once, so "∞" shows or clears immediately.
    d->flags = flags;
    refresh(d);
}
