#pragma once

// Shared by the focus timer's widget classes (not exported): the class data of a widget handle,
// theme fonts and small animation helpers.

#include <widget.h>

#include <gui_addons/gui_theme.h>
#include <gui_toolkit/gui_toolkit.h>
#include <toolbox/color.h>

#include <core/check.h>

/// The class data of a widget handle, checking that the handle is of that class.
template <typename T>
T* kivo_widget_data(void* handle, const ui_class_t* cls) {
    quon_check(handle);
    ui_obj_t* obj = widget_get_obj(static_cast<Widget*>(handle));
    quon_check(ui_obj_has_class(obj, cls));
    return static_cast<T*>(ui_obj_class_data(obj, cls));
}

/// The toolkit object of a widget handle of any module.
inline ui_obj_t* kivo_obj(void* handle) {
    return widget_get_obj(static_cast<Widget*>(handle));
}

inline ui_color_t kivo_color(Color c) {
    return ui_color_make(c.red, c.green, c.blue);
}

/// The small font of the theme of the display the object is on.
inline const ui_font_t* kivo_font_small(ui_obj_t* obj) {
    ui_theme_t* theme = ui_display_get_theme(ui_obj_get_display(obj));
    quon_check(theme);
    return theme->font_small;
}

inline const ui_font_t* kivo_font_large(ui_obj_t* obj) {
    ui_theme_t* theme = ui_display_get_theme(ui_obj_get_display(obj));
    quon_check(theme);
    return theme->font_large;
}

inline void kivo_obj_set_hidden(ui_obj_t* obj, bool hidden) {
    if(hidden)
        ui_obj_add_flag(obj, UI_OBJ_FLAG_HIDDEN);
    else
        ui_obj_remove_flag(obj, UI_OBJ_FLAG_HIDDEN);
}

/// A plain container without theme decoration: transparent, no padding, sized to its content.
inline ui_obj_t* kivo_box_create(ui_obj_t* parent) {
    ui_obj_t* box = ui_obj_create(parent);
    ui_obj_set_style_bg_opa(box, UI_OPA_TRANSP, UI_PART_MAIN);
    ui_obj_set_style_pad_all(box, 0, UI_PART_MAIN);
    ui_obj_set_style_border_width(box, 0, UI_PART_MAIN);
    ui_obj_set_size(box, UI_SIZE_CONTENT, UI_SIZE_CONTENT);
    ui_obj_set_scrollbar_mode(box, UI_SCROLLBAR_MODE_OFF);
    return box;
}

/// A description of an animation with Bézier control values on a 1024 scale.
inline void kivo_anim_set_bezier(ui_anim_t* anim, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    anim->path = UI_ANIM_PATH_BEZIER3;
    anim->bezier[0] = x1;
    anim->bezier[1] = y1;
    anim->bezier[2] = x2;
    anim->bezier[3] = y2;
}
