#pragma once

// What the three list modules (menu, sub-menu, value list) share: a column of rows in a focus
// group that does not wrap, and parts of a row that follow the row's focus.

#include <widget.h>

#include <gui_addons/gui_theme.h>
#include <input.h>

/// Makes `obj` a full-size column holding the rows; returns its new focus group.
ui_group_t* list_setup(ui_obj_t* obj);

/// A row under the list: a full-width, content-high flex row of `cls`, its parts centred
/// vertically. The caller adds it to the group once its parts exist, so they see its first focus.
ui_obj_t* list_row_create(ui_obj_t* list, const ui_class_t* cls);

/// A child part of `cls` (the toolkit label or image classes or one derived from them).
ui_obj_t* list_add_part(ui_obj_t* row, const ui_class_t* cls);

/// Declares the theme role of a part class once.
void list_register_role(const ui_class_t* cls, GuiThemeRole role);

/// Gives `part` the focused state or takes it away.
void list_part_set_focused(ui_obj_t* part, bool focused);

/// The menus' key feed (short presses only): Up and Down move the selection and are consumed
/// only when it moved; OK or Start ask `choose` to run the selected row's callback, consumed
/// when it had one. Other keys are left to others.
bool list_choice_input(ui_group_t* group, const InputEvent* event, bool (*choose)(ui_obj_t* row));
