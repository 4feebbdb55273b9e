// Styles: sets of properties attached to objects per part and state, locally or by a theme.
#pragma once

#include "ui_font.h"
#include "ui_obj.h"

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

// ENTRY(setter name, property id, value type, union field, inherited from the parent)
#define UI_STYLE_PROPS(ENTRY)                                                                                          \
    ENTRY(bg_color, BG_COLOR, ui_color_t, color, 0)                                                                    \
    ENTRY(bg_opa, BG_OPA, ui_opa_t, num, 0)                                                                            \
    ENTRY(bg_grad_color, BG_GRAD_COLOR, ui_color_t, color, 0)                                                          \
    ENTRY(bg_grad_dir, BG_GRAD_DIR, ui_grad_dir_t, num, 0)                                                             \
    ENTRY(border_color, BORDER_COLOR, ui_color_t, color, 0)                                                            \
    ENTRY(border_width, BORDER_WIDTH, ui_coord_t, num, 0)                                                              \
    ENTRY(border_opa, BORDER_OPA, ui_opa_t, num, 0)                                                                    \
    ENTRY(text_color, TEXT_COLOR, ui_color_t, color, 1)                                                                \
    ENTRY(text_opa, TEXT_OPA, ui_opa_t, num, 1)                                                                        \
    ENTRY(text_font, TEXT_FONT, const ui_font_t*, ptr, 1)                                                              \
    ENTRY(text_align, TEXT_ALIGN, ui_text_align_t, num, 1)                                                             \
    ENTRY(text_line_space, TEXT_LINE_SPACE, ui_coord_t, num, 1)                                                        \
    ENTRY(text_letter_space, TEXT_LETTER_SPACE, ui_coord_t, num, 1)                                                    \
    ENTRY(image_opa, IMAGE_OPA, ui_opa_t, num, 0)                                                                      \
    ENTRY(image_recolor, IMAGE_RECOLOR, ui_color_t, color, 0)                                                          \
    ENTRY(image_recolor_opa, IMAGE_RECOLOR_OPA, ui_opa_t, num, 0)                                                      \
    ENTRY(pad_left, PAD_LEFT, ui_coord_t, num, 0)                                                                      \
    ENTRY(pad_right, PAD_RIGHT, ui_coord_t, num, 0)                                                                    \
    ENTRY(pad_top, PAD_TOP, ui_coord_t, num, 0)                                                                        \
    ENTRY(pad_bottom, PAD_BOTTOM, ui_coord_t, num, 0)                                                                  \
    ENTRY(pad_row, PAD_ROW, ui_coord_t, num, 0)                                                                        \
    ENTRY(pad_column, PAD_COLUMN, ui_coord_t, num, 0)                                                                  \
    ENTRY(margin_left, MARGIN_LEFT, ui_coord_t, num, 0)                                                                \
    ENTRY(margin_right, MARGIN_RIGHT, ui_coord_t, num, 0)                                                              \
    ENTRY(margin_top, MARGIN_TOP, ui_coord_t, num, 0)                                                                  \
    ENTRY(margin_bottom, MARGIN_BOTTOM, ui_coord_t, num, 0)                                                            \
    ENTRY(width, WIDTH, ui_coord_t, num, 0)                                                                            \
    ENTRY(height, HEIGHT, ui_coord_t, num, 0)                                                                          \
    ENTRY(max_width, MAX_WIDTH, ui_coord_t, num, 0)                                                                    \
    ENTRY(x, X, ui_coord_t, num, 0)                                                                                    \
    ENTRY(y, Y, ui_coord_t, num, 0)                                                                                    \
    ENTRY(align, ALIGN, ui_align_t, num, 0)                                                                            \
    ENTRY(translate_x, TRANSLATE_X, ui_coord_t, num, 0)                                                                \
    ENTRY(translate_y, TRANSLATE_Y, ui_coord_t, num, 0)                                                                \
    ENTRY(radius, RADIUS, ui_coord_t, num, 0)                                                                          \
    ENTRY(clip_corner, CLIP_CORNER, bool, num, 0)                                                                      \
    ENTRY(opa, OPA, ui_opa_t, num, 0)                                                                                  \
    ENTRY(blend_mode, BLEND_MODE, ui_blend_mode_t, num, 0)                                                             \
    ENTRY(flex_flow, FLEX_FLOW, ui_flex_flow_t, num, 0)                                                                \
    ENTRY(flex_main_place, FLEX_MAIN_PLACE, ui_flex_align_t, num, 0)                                                   \
    ENTRY(flex_cross_place, FLEX_CROSS_PLACE, ui_flex_align_t, num, 0)                                                 \
    ENTRY(flex_track_place, FLEX_TRACK_PLACE, ui_flex_align_t, num, 0)                                                 \
    ENTRY(flex_grow, FLEX_GROW, uint8_t, num, 0)

typedef enum {
#define UI_STYLE_ENUM(name, PROP, type, field, inherit) UI_STYLE_##PROP,
    UI_STYLE_PROPS(UI_STYLE_ENUM)
#undef UI_STYLE_ENUM
        UI_STYLE_PROP_COUNT
} ui_style_prop_t;

typedef union {
    int32_t num;
    ui_color_t color;
    const void* ptr;
} ui_style_value_t;

// A style holds any subset of the properties, stored sparsely: one value per set property,
// in property order. Initialise with ui_style_init before use and release with ui_style_reset;
// a style added to objects must outlive them (or be removed first). Changing a value of a
// style shared by objects takes effect when they are redrawn; ui_style_report_change redraws
// them at once.
typedef struct ui_style_t {
    uint64_t set_mask;
    ui_style_value_t* values;
    uint8_t count;
    uint8_t capacity;
} ui_style_t;

void ui_style_init(ui_style_t* style);
// Releases what the style holds (it can be initialised and used again).
void ui_style_reset(ui_style_t* style);
void ui_style_set_prop(ui_style_t* style, ui_style_prop_t prop, ui_style_value_t value);
bool ui_style_get_prop(const ui_style_t* style, ui_style_prop_t prop, ui_style_value_t* value);
void ui_style_remove_prop(ui_style_t* style, ui_style_prop_t prop);
// Tells every object using the style that it changed.
void ui_style_report_change(ui_style_t* style);

void ui_obj_add_style(ui_obj_t* obj, const ui_style_t* style, ui_selector_t selector);
void ui_obj_remove_style(ui_obj_t* obj, const ui_style_t* style, ui_selector_t selector);
void ui_obj_remove_style_all(ui_obj_t* obj);
void ui_obj_set_local_style_prop(ui_obj_t* obj, ui_style_prop_t prop, ui_style_value_t value, ui_selector_t selector);
// The value an object's part uses in its current state (local, then styles, inheritance,
// default).
ui_style_value_t ui_obj_get_style_prop(ui_obj_t* obj, ui_part_t part, ui_style_prop_t prop);
ui_style_value_t ui_style_prop_default(ui_style_prop_t prop);

#define UI_STYLE_SETTERS(name, PROP, type, field, inherit)                                                             \
    static inline void ui_style_set_##name(ui_style_t* style, type v) {                                                \
        ui_style_value_t value;                                                                                        \
        memset(&value, 0, sizeof value); /* compared bytewise */                                                       \
        value.field = v;                                                                                               \
        ui_style_set_prop(style, UI_STYLE_##PROP, value);                                                              \
    }                                                                                                                  \
    static inline void ui_obj_set_style_##name(ui_obj_t* obj, type v, ui_selector_t sel) {                             \
        ui_style_value_t value;                                                                                        \
        memset(&value, 0, sizeof value); /* compared bytewise */                                                       \
        value.field = v;                                                                                               \
        ui_obj_set_local_style_prop(obj, UI_STYLE_##PROP, value, sel);                                                 \
    }
UI_STYLE_PROPS(UI_STYLE_SETTERS)
#undef UI_STYLE_SETTERS

// Convenience: the same padding on all four sides.
static inline void ui_style_set_pad_all(ui_style_t* style, ui_coord_t v) {
    ui_style_set_pad_left(style, v);
    ui_style_set_pad_right(style, v);
    ui_style_set_pad_top(style, v);
    ui_style_set_pad_bottom(style, v);
}
static inline void ui_obj_set_style_pad_all(ui_obj_t* obj, ui_coord_t v, ui_selector_t sel) {
    ui_obj_set_style_pad_left(obj, v, sel);
    ui_obj_set_style_pad_right(obj, v, sel);
    ui_obj_set_style_pad_top(obj, v, sel);
    ui_obj_set_style_pad_bottom(obj, v, sel);
}

// Themes style objects by class when they are created on the theme's display; setting a
// display's theme applies it to the objects that already exist there, and ui_theme_apply
// applies the display's current theme again to an object and its descendants (replacing the
// styles an earlier theme added).
typedef struct ui_theme_t {
    void (*apply)(struct ui_theme_t* theme, ui_obj_t* obj);
    const ui_font_t* font_small;
    const ui_font_t* font_normal;
    const ui_font_t* font_large;
    void* user_data;
} ui_theme_t;

void ui_theme_apply(ui_obj_t* obj);

#ifdef __cplusplus
}
#endif
