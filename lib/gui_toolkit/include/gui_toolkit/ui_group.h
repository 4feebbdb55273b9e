// Focus groups: an ordered set of objects of which one has the focus.
#pragma once

#include "ui_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ui_group_t ui_group_t;

ui_group_t* ui_group_create(void);
void ui_group_delete(ui_group_t* group);
void ui_group_add_obj(ui_group_t* group, ui_obj_t* obj); // the first object added gets the focus
void ui_group_remove_obj(ui_obj_t* obj);
void ui_group_set_wrap(ui_group_t* group, bool wrap);
void ui_group_focus_obj(ui_obj_t* obj);
void ui_group_focus_next(ui_group_t* group);
void ui_group_focus_prev(ui_group_t* group);
ui_obj_t* ui_group_get_focused(const ui_group_t* group);
uint32_t ui_group_get_obj_count(const ui_group_t* group);
// Edit mode puts the focused object in the edited state.
void ui_group_set_editing(ui_group_t* group, bool editing);
bool ui_group_get_editing(const ui_group_t* group);
ui_group_t* ui_obj_get_group(const ui_obj_t* obj);

#ifdef __cplusplus
}
#endif
