#pragma once

// Widget: the base class of every on-screen module. A widget is a toolkit object of class
// `widget_class` (plain object, 100 % of its parent in both directions by default) with one
// field of its own, the input-feed callback. Module classes derive from `widget_class` (their
// `ui_class_t::base`), are created with widget_alloc_class, and their handles are the widget
// itself; each registers its theme role (gui_addons/gui_theme.h). Every call here takes a
// non-null widget (a fatal check otherwise) and must be made with the GUI lock held or from the
// GUI thread.

#include <input.h>

#include <gui_toolkit/gui_toolkit.h>
#include <toolbox/color.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Any toolkit object seen through the widget calls (layer roots are plain objects); the input
/// feed and widget_input concern objects of `widget_class`.
typedef struct Widget Widget;

/// Returns true when the widget consumed the event.
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

typedef enum {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
} Align;

typedef enum {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
} WidgetScrollBarMode;

/// The class of widgets; derived module classes name it as their base.
extern const ui_class_t widget_class;

/// A widget under `parent` (a layer root or another widget), scroll-bar mode Off.
Widget* widget_alloc(Widget* parent);
/// An object of `cls` (which must derive from `widget_class`) under `parent`, scroll-bar mode Off.
Widget* widget_alloc_class(const ui_class_t* cls, Widget* parent);
/// Deletes the widget with all its children.
void widget_free(Widget* widget);

/// The toolkit object behind a widget, and the widget of a toolkit object.
ui_obj_t* widget_get_obj(Widget* widget);
Widget* widget_from_obj(ui_obj_t* obj);
/// True when the object is of `widget_class` or a class derived from it.
bool widget_is_widget(Widget* widget);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
/// A widget ignoring layout is skipped by its parent's flex layout.
void widget_set_ignore_layout(Widget* widget, bool ignore);
/// Sizes are toolkit coordinates: pixels, UI_PCT(n) or UI_SIZE_CONTENT.
void widget_set_width(Widget* widget, int32_t width);
int32_t widget_get_width(Widget* widget);
void widget_set_height(Widget* widget, int32_t height);
int32_t widget_get_height(Widget* widget);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_y(Widget* widget, int32_t y);
/// 10 or more is a fatal check.
void widget_set_align(Widget* widget, Align align);
/// `opacity` 0.0–1.0 becomes 0–255 (times 255, truncated).
void widget_set_background_color(Widget* widget, Color color, float opacity);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
/// The widget must be of `widget_class`; NULL removes the feed.
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);
WidgetInputFeedCallback widget_get_input_feed_callback(Widget* widget);
/// 4 or more is a fatal check. Any mode but Off also installs the scroll input feed (short Up
/// and Down scroll the content by 10 px, the event is never consumed); Off removes the feed.
/// Either replaces a feed set before.
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);

/// Offers an event to the widget: a hidden widget takes nothing; a feed that consumes it ends
/// the walk; otherwise every direct child widget gets it (all of them, in order). True when
/// consumed.
bool widget_input(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
