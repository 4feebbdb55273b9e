/*
 * Shared helpers for the list modules. list_setup turns an object into a scrolling column and
 * makes its focus group. list_row_create and list_add_part build rows and their non-scrolling
 * parts. list_choice_input turns key presses into focus moves or a row choice.
 */
#include "list_i.h"

#include <core/check.h>

#include <mutex>

ui_group_t* list_setup(ui_obj_t* obj) {
    ui_obj_set_flex_flow(obj, UI_FLEX_FLOW_COLUMN);
    ui_obj_add_flag(obj, UI_OBJ_FLAG_SCROLLABLE);
    ui_group_t* group = ui_group_create();
    // Without wrapping, focus stops at the first and last rows, which lets list_choice_input tell
    // that a key moved nothing.
    ui_group_set_wrap(group, false);
    return group;
}

ui_obj_t* list_row_create(ui_obj_t* list, const ui_class_t* cls) {
    ui_obj_t* row = ui_obj_class_create(cls, list);
    ui_obj_set_size(row, UI_PCT(100), UI_SIZE_CONTENT);
    ui_obj_set_flex_flow(row, UI_FLEX_FLOW_ROW);
    ui_obj_set_flex_align(row, UI_FLEX_ALIGN_START, UI_FLEX_ALIGN_CENTER, UI_FLEX_ALIGN_START);
    ui_obj_remove_flag(row, UI_OBJ_FLAG_SCROLLABLE);
    return row;
}

ui_obj_t* list_add_part(ui_obj_t* row, const ui_class_t* cls) {
    ui_obj_t* part = ui_obj_class_create(cls, row);
    ui_obj_remove_flag(part, UI_OBJ_FLAG_SCROLLABLE);
    return part;
}

void list_register_role(const ui_class_t* cls, GuiThemeRole role) {
    // Registration is cheap but not free; each class once, from whichever thread comes first.
    static std::mutex mutex;
    // Holds at most 16 classes; a 17th distinct class fails the check below.
    static const ui_class_t* done[16];
    static size_t count = 0;
    std::lock_guard<std::mutex> guard(mutex);
    for(size_t i = 0; i < count; i++)
        if(done[i] == cls) return;
    quon_check(count < sizeof(done) / sizeof(done[0]));
    gui_theme_register_class(cls, role);
    done[count++] = cls;
}

void list_part_set_focused(ui_obj_t* part, bool focused) {
    if(!part) return;
    if(focused)
        ui_obj_add_state(part, UI_STATE_FOCUSED);
    else
        ui_obj_remove_state(part, UI_STATE_FOCUSED);
}

bool list_choice_input(ui_group_t* group, const InputEvent* event, bool (*choose)(ui_obj_t* row)) {
    if(event->type != InputTypeShort) return false;
    ui_obj_t* focused = ui_group_get_focused(group);
    if(!focused) return false;
    switch(event->key) {
    // At the last row, focus_next leaves focus where it was, so the comparison returns false and
    // the key is left to others.
    case InputKeyUp: ui_group_focus_next(group); return ui_group_get_focused(group) != focused;
    case InputKeyDown: ui_group_focus_prev(group); return ui_group_get_focused(group) != focused;
    case InputKeyOk:
    case InputKeyStart: return choose(focused);
    default: return false;
    }
}
