// The widget base class and its operations, the scroll input feed and the input walk.

#include "widget.h"

#include <gui_addons/gui_theme.h>

#include <core/check.h>

namespace {

struct WidgetData {
    WidgetInputFeedCallback input_feed_callback;
};

constexpr int32_t kScrollStep = 10;

// Gets the class data the toolkit reserves for `widget_class` (sized by `ext_size`, so it holds
// one WidgetData). The fatal check stops on any object not of that class or one derived from it,
// such as a layer root. Callers that may hold plain objects must test `ui_obj_has_class` first, as
// widget_input does.
WidgetData* widget_data(Widget* widget) {
    ui_obj_t* obj = widget_get_obj(widget);
    quon_check(ui_obj_has_class(obj, &widget_class));
    return static_cast<WidgetData*>(ui_obj_class_data(obj, &widget_class));
}

// Short Up and Down scroll the content; the event always goes on to others.
bool widget_scroll_input_feed(Widget* widget, const InputEvent* event) {
    // Only Short moves the content; Press, Release, Long and Repeat pass through untouched, as do
    // keys other than Up and Down.
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyUp) {
        // Both arguments get the step: Up passes -10 and -10, Down passes +10 and +10. Returning
        // false below lets the walk go on to child widgets either way.
        ui_obj_scroll_by_bounded(widget_get_obj(widget), -kScrollStep, -kScrollStep);
    } else if(event->key == InputKeyDown) {
        ui_obj_scroll_by_bounded(widget_get_obj(widget), kScrollStep, kScrollStep);
    }
    return false;
}

} // namespace

extern "C" {

// The class derives from the plain object class, reserves room for WidgetData and defaults to 100
// % of the parent in both directions. Every handler is left null.
const ui_class_t widget_class = {
    &ui_obj_class,      // base
    "widget",           // name
    sizeof(WidgetData), // ext_size
    UI_PCT(100),        // width_def
    UI_PCT(100),        // height_def
    nullptr,            // constructor
    nullptr,            // destructor
    nullptr,            // event
    nullptr,            // draw
    nullptr,            // content_size
};

Widget* widget_alloc_class(const ui_class_t* cls, Widget* parent) {
    quon_check(cls);
    quon_check(parent);
    // The themes style widgets by this role; modules register their own classes.
    static const bool registered = (gui_theme_register_class(&widget_class, GuiThemeRoleWidget), true);
    (void)registered;
    // Walks the base chain from `cls` upward, so `cls` itself or any descendant passes. For
    // example, a module class whose base is `widget_class` matches on the second step, while a
    // chain that reaches `ui_obj_class` without meeting `widget_class` fails the check below.
    bool derived = false;
    for(const ui_class_t* c = cls; c; c = c->base) derived = derived || c == &widget_class;
    quon_check(derived);
    // The new object becomes a child of the parent's toolkit object.
    ui_obj_t* obj = ui_obj_class_create(cls, widget_get_obj(parent));
    ui_obj_set_scrollbar_mode(obj, UI_SCROLLBAR_MODE_OFF);
    return widget_from_obj(obj);
}

Widget* widget_alloc(Widget* parent) {
    return widget_alloc_class(&widget_class, parent);
}

void widget_free(Widget* widget) {
    ui_obj_delete(widget_get_obj(widget));
}

ui_obj_t* widget_get_obj(Widget* widget) {
    quon_check(widget);
    // A handle and its object share one address, so conversion is a cast either way. Only non-null
    // is checked here, not the class.
    return reinterpret_cast<ui_obj_t*>(widget);
}

Widget* widget_from_obj(ui_obj_t* obj) {
    quon_check(obj);
    return reinterpret_cast<Widget*>(obj);
}

bool widget_is_widget(Widget* widget) {
    return ui_obj_has_class(widget_get_obj(widget), &widget_class);
}

void widget_set_visible(Widget* widget, bool visible) {
    ui_obj_t* obj = widget_get_obj(widget);
    if(visible) {
        ui_obj_remove_flag(obj, UI_OBJ_FLAG_HIDDEN);
    } else {
        ui_obj_add_flag(obj, UI_OBJ_FLAG_HIDDEN);
    }
}

bool widget_is_visible(Widget* widget) {
    return !ui_obj_has_flag(widget_get_obj(widget), UI_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    ui_obj_t* obj = widget_get_obj(widget);
    if(ignore) {
        ui_obj_add_flag(obj, UI_OBJ_FLAG_IGNORE_LAYOUT);
    } else {
        ui_obj_remove_flag(obj, UI_OBJ_FLAG_IGNORE_LAYOUT);
    }
}

void widget_set_width(Widget* widget, int32_t width) {
    ui_obj_set_width(widget_get_obj(widget), width);
}

int32_t widget_get_width(Widget* widget) {
    return ui_obj_get_width(widget_get_obj(widget));
}

void widget_set_height(Widget* widget, int32_t height) {
    ui_obj_set_height(widget_get_obj(widget), height);
}

int32_t widget_get_height(Widget* widget) {
    return ui_obj_get_height(widget_get_obj(widget));
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    ui_obj_set_pos(widget_get_obj(widget), x, y);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    ui_obj_set_y(widget_get_obj(widget), y);
}

void widget_set_align(Widget* widget, Align align) {
    ui_obj_t* obj = widget_get_obj(widget);
    // The unsigned cast makes a negative value huge, so it fails the check as well as 10 or more.
    quon_check(static_cast<uint32_t>(align) <= AlignCenter);
    // The values are the toolkit's own alignments.
    ui_obj_set_align(obj, static_cast<ui_align_t>(align));
}

void widget_set_background_color(Widget* widget, Color color, float opacity) {
    ui_obj_t* obj = widget_get_obj(widget);
    // Out-of-range opacities are held to the range rather than wrapped.
    if(!(opacity > 0.0f)) opacity = 0.0f;
    if(opacity > 1.0f) opacity = 1.0f;
    ui_obj_set_style_bg_color(obj, ui_color_make(color.red, color.green, color.blue), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(obj, static_cast<ui_opa_t>(opacity * 255.0f), UI_PART_MAIN);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    ui_obj_t* obj = widget_get_obj(widget);
    ui_obj_set_style_pad_left(obj, left, UI_PART_MAIN);
    ui_obj_set_style_pad_right(obj, right, UI_PART_MAIN);
    ui_obj_set_style_pad_top(obj, top, UI_PART_MAIN);
    ui_obj_set_style_pad_bottom(obj, bottom, UI_PART_MAIN);
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    widget_data(widget)->input_feed_callback = callback;
}

WidgetInputFeedCallback widget_get_input_feed_callback(Widget* widget) {
    return widget_data(widget)->input_feed_callback;
}

void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    // As with alignment, the unsigned cast sends negative modes to the fatal check too.
    quon_check(static_cast<uint32_t>(mode) <= WidgetScrollBarModeAuto);
    WidgetData* data = widget_data(widget);
    // The toolkit's modes are in the same order.
    ui_obj_set_scrollbar_mode(widget_get_obj(widget), static_cast<ui_scrollbar_mode_t>(mode));
    // Overwrites the feed in both branches, so a custom feed set earlier is lost after this call.
    data->input_feed_callback = mode == WidgetScrollBarModeOff ? nullptr : widget_scroll_input_feed;
}

bool widget_input(Widget* widget, const InputEvent* event) {
    quon_check(event);
    ui_obj_t* obj = widget_get_obj(widget);
    // Returning here also keeps the event from every descendant of a hidden widget.
    if(ui_obj_has_flag(obj, UI_OBJ_FLAG_HIDDEN)) return false;
    // A plain object, such as a layer root, has no feed, but its child widgets are still walked.
    if(ui_obj_has_class(obj, &widget_class)) {
        WidgetInputFeedCallback feed = widget_data(widget)->input_feed_callback;
        if(feed && feed(widget, event)) return true;
    }
    // The walk does not stop at the first child that consumes; every child widget sees the event,
    // and the result is true if any one of them consumed it.
    bool consumed = false;
    // Children are looked up by index at each step: a feed may add or delete objects.
    for(uint32_t i = 0; i < ui_obj_get_child_count(obj); i++) {
        ui_obj_t* child = ui_obj_get_child(obj, static_cast<int32_t>(i));
        // Non-widget children are skipped together with their whole subtree; the recursion never
        // descends through them.
        if(!ui_obj_has_class(child, &widget_class)) continue;
        if(widget_input(widget_from_obj(child), event)) consumed = true;
    }
    return consumed;
}
}
