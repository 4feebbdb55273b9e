#pragma once

// The two display themes (front LED matrix, back OLED): fonts, styles and which class gets which
// styles. Classes defined above this library (the GUI service's widget base and its modules)
// declare what they are through a theme role, so the themes style them without knowing them.

#include <gui_toolkit/gui_toolkit.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    GuiThemeRoleNone = 0,
    GuiThemeRoleWidget,          // the widget base class
    GuiThemeRoleLabel,           // the label module
    GuiThemeRoleMenu,            // icon list
    GuiThemeRoleMenuItem,        // one row of it
    GuiThemeRoleMenuIcon,        // the row's icon
    GuiThemeRoleMenuSubLabel,    // the row's sub-label
    GuiThemeRoleMenuArrow,       // the row's arrow
    GuiThemeRoleSubmenu,         // text list
    GuiThemeRoleSubmenuItem,     // one row of it
    GuiThemeRoleSubmenuCursor,   // the row's cursor mark
    GuiThemeRoleVarItemList,     // list of editable values
    GuiThemeRoleVarItem,         // one row of it
    GuiThemeRoleValueEditor,     // the row's value with its arrows
    GuiThemeRoleItemCursor,      // the row's cursor mark
    GuiThemeRoleEditorArrow,     // an arrow of the value editor
    GuiThemeRoleNavigationStack, // focus timer: navigation header
    GuiThemeRoleTimerCard,       // focus timer: card on the back display
    GuiThemeRoleTimerLabel,      // focus timer: time text on the front display
    GuiThemeRoleMax,
} GuiThemeRole;

typedef enum {
    GuiThemeDisplayFront = 0,
    GuiThemeDisplayBack = 1,
    GuiThemeDisplayMax = 2,
} GuiThemeDisplay;

/// Declares the role of a class. Roles are not inherited: like the class-to-style table, a theme
/// looks at the object's own class, so a derived class that should be styled registers too.
/// Call it before the class's first object is created, from any thread; registering a class
/// again replaces its role. A null class or a role out of range is a programming error.
void gui_theme_register_class(const ui_class_t* cls, GuiThemeRole role);
/// The role of an object's own class; None when it has none.
GuiThemeRole gui_theme_get_role(const ui_obj_t* obj);

/// The theme of a display, made once on first use and kept for the program's life (styles are
/// referenced by every styled object).
ui_theme_t* gui_theme_get(GuiThemeDisplay display);

/// The seven built-in fonts by name ("tiny_6", "tiny5_8", "cubic_12", "ark_numerals_regular_10",
/// "ark_numerals_condensed_10", "ark_numerals_small_10", "somybmp_7"); an unknown name is a
/// programming error.
const ui_font_t* gui_font_get(const char* name);

#ifdef __cplusplus
}
#endif
