/*
 * Keeps a label's text in a string owned by the widget and shows it through an inner toolkit label
 * that points at that string's buffer without copying it. Each setter rewrites the string and then
 * calls show_text, so the inner label follows the string's current buffer. The class destructor
 * frees the string. A style-changed event resizes the inner label to match whether the widget
 * itself is sized by its content.
 */
#include "label.h"

#include <gui_addons/gui_theme.h>

#include <core/check.h>
#include <core/string.h>

#include <cstdarg>

namespace {

struct LabelData {
    // Owned by the widget and freed by label_destructor; it is the only storage the inner label
    // reads from.
    QuonString* text;
    ui_obj_t* inner; // the toolkit label showing `text`
};

void label_destructor(ui_obj_t* obj);
void label_event(ui_obj_t* obj, ui_event_t* e);

} // namespace

extern "C" const ui_class_t label_module_class = {
    &widget_class,     // base
    "label_module",    // name
    sizeof(LabelData), // ext_size
    UI_SIZE_CONTENT,   // width_def
    UI_SIZE_CONTENT,   // height_def
    nullptr,           // constructor
    label_destructor,  // destructor
    label_event,       // event
    nullptr,           // draw
    nullptr,           // content_size
};

namespace {

LabelData* data_of(Label* label) {
    quon_check(label);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(label));
    quon_check(ui_obj_has_class(obj, &label_module_class));
    return static_cast<LabelData*>(ui_obj_class_data(obj, &label_module_class));
}

void label_destructor(ui_obj_t* obj) {
    auto* d = static_cast<LabelData*>(ui_obj_class_data(obj, &label_module_class));
    if(d->text) quon_string_free(d->text);
    // Nulled so that a repeated run finds nothing to free.
    d->text = nullptr;
}

// The inner label fills the widget in each direction in which the widget has a size of its
// own, and follows its text in the others.
void fit_inner(ui_obj_t* obj) {
    auto* d = static_cast<LabelData*>(ui_obj_class_data(obj, &label_module_class));
    if(!d->inner) return;
    // For example, a widget given a fixed width of 120 but a content height gets an inner label of
    // 100 % width and content height.
    const ui_coord_t w = ui_obj_get_style_prop(obj, UI_PART_MAIN, UI_STYLE_WIDTH).num;
    const ui_coord_t h = ui_obj_get_style_prop(obj, UI_PART_MAIN, UI_STYLE_HEIGHT).num;
    ui_obj_set_size(d->inner, UI_COORD_IS_CONTENT(w) ? UI_SIZE_CONTENT : UI_PCT(100),
                    UI_COORD_IS_CONTENT(h) ? UI_SIZE_CONTENT : UI_PCT(100));
}

void label_event(ui_obj_t* obj, ui_event_t* e) {
    // Restyling the widget can change whether its size is content, so the inner label is refitted
    // on every style change.
    if(ui_event_get_code(e) == UI_EVENT_STYLE_CHANGED) fit_inner(obj);
}

void show_text(LabelData* d) {
    // Static text: this must run after every change to the string, so the inner label always
    // points at the string's current buffer.
    ui_label_set_text_static(d->inner, quon_string_get_cstr(d->text));
}

} // namespace

Label* label_alloc(Widget* parent) {
    // A function-local static runs the theme registration once, on the first allocation.
    static const bool registered = (gui_theme_register_class(&label_module_class, GuiThemeRoleLabel), true);
    (void)registered;
    Widget* widget = widget_alloc_class(&label_module_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<LabelData*>(ui_obj_class_data(obj, &label_module_class));
    d->text = quon_string_alloc();
    d->inner = ui_label_create(obj);
    show_text(d);
    // Sizes the inner label at start, before any style change arrives.
    fit_inner(obj);
    return reinterpret_cast<Label*>(widget);
}

void label_free(Label* label) {
    data_of(label);
    widget_free(reinterpret_cast<Widget*>(label));
}

Widget* label_get_base(Label* label) {
    data_of(label);
    return reinterpret_cast<Widget*>(label);
}

void label_set_text(Label* label, const char* text) {
    LabelData* d = data_of(label);
    quon_check(text);
    quon_string_set_str(d->text, text);
    show_text(d);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    LabelData* d = data_of(label);
    quon_check(format);
    va_list args;
    va_start(args, format);
    quon_string_vprintf(d->text, format, args);
    va_end(args);
    show_text(d);
}

const char* label_get_text(Label* label) {
    return quon_string_get_cstr(data_of(label)->text);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    ui_obj_set_style_text_line_space(data_of(label)->inner, spacing, UI_PART_MAIN);
}

void label_set_text_align(Label* label, TextAlign align) {
    LabelData* d = data_of(label);
    quon_check(align <= TextAlignRight);
    // Values 0 to 3 map straight onto the toolkit's alignment by cast.
    ui_obj_set_style_text_align(d->inner, static_cast<ui_text_align_t>(align), UI_PART_MAIN);
}
