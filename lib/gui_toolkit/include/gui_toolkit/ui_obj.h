// The object tree: classes, objects, flags, states, events, position and size, scrolling.
#pragma once

#include "ui_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ui_obj_t ui_obj_t;
typedef struct ui_display_t ui_display_t;
typedef struct ui_event_t ui_event_t;
typedef struct ui_class_t ui_class_t;
typedef struct ui_draw_ctx_t ui_draw_ctx_t; // see ui_draw.h

// A class describes a kind of object. Each class adds `ext_size` bytes of its own (zeroed)
// instance data, found with ui_obj_class_data(obj, class). Constructors run from the base
// class down, destructors from the most derived class up. A class may draw and size itself:
// `draw` paints its content over the background (inside the object's box, before the
// children), `content_size` gives the size of that content for sizing "to content"; the most
// derived class that has one is used. Call ui_obj_invalidate_size when what `content_size`
// returns changes.
struct ui_class_t {
    const ui_class_t* base;
    const char* name;
    uint32_t ext_size;
    ui_coord_t width_def; // 0 means "inherit from the base class"
    ui_coord_t height_def;
    void (*constructor)(ui_obj_t* obj);
    void (*destructor)(ui_obj_t* obj);
    void (*event)(ui_obj_t* obj, ui_event_t* e); // class-level event handler, may be NULL
    void (*draw)(ui_obj_t* obj, ui_draw_ctx_t* ctx);
    // Content size for an available content width (a large value when unbounded).
    bool (*content_size)(ui_obj_t* obj, ui_coord_t avail_w, ui_coord_t* w, ui_coord_t* h);
};

extern const ui_class_t ui_obj_class;

typedef enum {
    UI_OBJ_FLAG_HIDDEN = 1 << 0,
    UI_OBJ_FLAG_IGNORE_LAYOUT = 1 << 1,
    UI_OBJ_FLAG_SCROLLABLE = 1 << 2,
    UI_OBJ_FLAG_OVERFLOW_VISIBLE = 1 << 3, // children are not clipped to the object
} ui_obj_flag_t;

typedef uint16_t ui_state_t;
#define UI_STATE_DEFAULT 0x0000
#define UI_STATE_FOCUSED 0x0002
#define UI_STATE_EDITED 0x0008
#define UI_STATE_DISABLED 0x0080

typedef uint32_t ui_part_t;
#define UI_PART_MAIN 0x000000
#define UI_PART_SCROLLBAR 0x010000
#define UI_PART_INDICATOR 0x020000

// A selector combines one part and a set of states.
typedef uint32_t ui_selector_t;

typedef enum {
    UI_SCROLLBAR_MODE_OFF = 0,
    UI_SCROLLBAR_MODE_ON,
    UI_SCROLLBAR_MODE_ACTIVE,
    UI_SCROLLBAR_MODE_AUTO,
} ui_scrollbar_mode_t;

typedef enum {
    UI_SCROLL_SNAP_NONE = 0,
    UI_SCROLL_SNAP_CENTER,
} ui_scroll_snap_t;

typedef enum {
    UI_EVENT_ALL = 0,
    UI_EVENT_DELETE,
    UI_EVENT_STYLE_CHANGED,
    UI_EVENT_SIZE_CHANGED,
    UI_EVENT_FOCUSED,
    UI_EVENT_DEFOCUSED,
    UI_EVENT_SCROLL,
    UI_EVENT_REFR_READY,    // sent to a display after each finished refresh
    UI_EVENT_DRAW_MAIN,     // the object's background and content are drawn; param: ui_draw_ctx_t*
    UI_EVENT_DRAW_POST,     // the object's children are drawn; param: ui_draw_ctx_t*
    UI_EVENT_CHILD_CREATED, // sent to the parent of a new object once it is made and themed; param: the child
} ui_event_code_t;

typedef void (*ui_event_cb_t)(ui_event_t* e);

ui_event_code_t ui_event_get_code(const ui_event_t* e);
ui_obj_t* ui_event_get_target(const ui_event_t* e);
ui_display_t* ui_event_get_display(const ui_event_t* e);
void* ui_event_get_user_data(const ui_event_t* e);

// Creates an object of the plain class. A NULL parent creates a screen on the default display.
ui_obj_t* ui_obj_create(ui_obj_t* parent);
// Creates an object of any class (constructors run, then the display's theme is applied).
ui_obj_t* ui_obj_class_create(const ui_class_t* cls, ui_obj_t* parent);
// Deletes the object with all its children, their animations and event handlers.
void ui_obj_delete(ui_obj_t* obj);
void ui_obj_clean(ui_obj_t* obj); // deletes all children

const ui_class_t* ui_obj_get_class(const ui_obj_t* obj);
bool ui_obj_check_type(const ui_obj_t* obj, const ui_class_t* cls); // exact class
bool ui_obj_has_class(const ui_obj_t* obj, const ui_class_t* cls);  // "is a" (class or a base)
void* ui_obj_class_data(ui_obj_t* obj, const ui_class_t* cls);      // the class's own data

ui_obj_t* ui_obj_get_parent(const ui_obj_t* obj);
ui_obj_t* ui_obj_get_screen(const ui_obj_t* obj);
ui_display_t* ui_obj_get_display(const ui_obj_t* obj);
uint32_t ui_obj_get_child_count(const ui_obj_t* obj);
ui_obj_t* ui_obj_get_child(const ui_obj_t* obj, int32_t index); // negative counts from the end
int32_t ui_obj_get_index(const ui_obj_t* obj);

void ui_obj_set_user_data(ui_obj_t* obj, void* user_data);
void* ui_obj_get_user_data(const ui_obj_t* obj);

void ui_obj_add_flag(ui_obj_t* obj, uint32_t flags);
void ui_obj_remove_flag(ui_obj_t* obj, uint32_t flags);
bool ui_obj_has_flag(const ui_obj_t* obj, uint32_t flag);

void ui_obj_add_state(ui_obj_t* obj, ui_state_t state);
void ui_obj_remove_state(ui_obj_t* obj, ui_state_t state);
ui_state_t ui_obj_get_state(const ui_obj_t* obj);
bool ui_obj_has_state(const ui_obj_t* obj, ui_state_t state);

void ui_obj_add_event_cb(ui_obj_t* obj, ui_event_cb_t cb, ui_event_code_t filter, void* user_data);
bool ui_obj_remove_event_cb(ui_obj_t* obj, ui_event_cb_t cb, void* user_data);
void ui_obj_send_event(ui_obj_t* obj, ui_event_code_t code, void* param);
void* ui_event_get_param(const ui_event_t* e);

// Position and size (these set local styles of the main part).
void ui_obj_set_pos(ui_obj_t* obj, ui_coord_t x, ui_coord_t y);
void ui_obj_set_x(ui_obj_t* obj, ui_coord_t x);
void ui_obj_set_y(ui_obj_t* obj, ui_coord_t y);
void ui_obj_set_size(ui_obj_t* obj, ui_coord_t w, ui_coord_t h);
void ui_obj_set_width(ui_obj_t* obj, ui_coord_t w);
void ui_obj_set_height(ui_obj_t* obj, ui_coord_t h);
void ui_obj_set_align(ui_obj_t* obj, ui_align_t align);
void ui_obj_align(ui_obj_t* obj, ui_align_t align, ui_coord_t x, ui_coord_t y);
void ui_obj_center(ui_obj_t* obj);

// Geometry after layout (layout is brought up to date first).
void ui_obj_update_layout(ui_obj_t* obj);
ui_coord_t ui_obj_get_x(ui_obj_t* obj); // relative to the parent's box
ui_coord_t ui_obj_get_y(ui_obj_t* obj);
ui_coord_t ui_obj_get_width(ui_obj_t* obj);
ui_coord_t ui_obj_get_height(ui_obj_t* obj);
ui_coord_t ui_obj_get_content_width(ui_obj_t* obj);
ui_coord_t ui_obj_get_content_height(ui_obj_t* obj);
void ui_obj_get_coords(ui_obj_t* obj, ui_area_t* area); // on the display

// Marks the object's area for redrawing.
void ui_obj_invalidate(ui_obj_t* obj);
// The object's content size may have changed (class data a class's content_size reads): it is
// measured again, and its parent laid out again only when the size really changed.
void ui_obj_invalidate_size(ui_obj_t* obj);

// Flex layout.
typedef enum {
    UI_FLEX_FLOW_NONE = 0, // no layout: children placed by their alignment
    UI_FLEX_FLOW_ROW,
    UI_FLEX_FLOW_COLUMN,
} ui_flex_flow_t;

typedef enum {
    UI_FLEX_ALIGN_START = 0,
    UI_FLEX_ALIGN_END,
    UI_FLEX_ALIGN_CENTER,
    UI_FLEX_ALIGN_SPACE_EVENLY,
    UI_FLEX_ALIGN_SPACE_AROUND,
    UI_FLEX_ALIGN_SPACE_BETWEEN,
} ui_flex_align_t;

void ui_obj_set_flex_flow(ui_obj_t* obj, ui_flex_flow_t flow);
void ui_obj_set_flex_align(ui_obj_t* obj, ui_flex_align_t main_place, ui_flex_align_t cross_place,
                           ui_flex_align_t track_place);
void ui_obj_set_flex_grow(ui_obj_t* obj, uint8_t grow);

// Scrolling.
void ui_obj_set_scrollbar_mode(ui_obj_t* obj, ui_scrollbar_mode_t mode);
ui_scrollbar_mode_t ui_obj_get_scrollbar_mode(const ui_obj_t* obj);
void ui_obj_set_scroll_snap_y(ui_obj_t* obj, ui_scroll_snap_t snap);
void ui_obj_set_scroll_snap_x(ui_obj_t* obj, ui_scroll_snap_t snap);
ui_coord_t ui_obj_get_scroll_x(ui_obj_t* obj);
ui_coord_t ui_obj_get_scroll_y(ui_obj_t* obj);
// Moves the content by (dx, dy) pixels (positive moves it right/down, so the scroll position
// decreases) without letting it scroll past its edges. Scroll positions grow as the view moves
// down/right through the content.
void ui_obj_scroll_by_bounded(ui_obj_t* obj, ui_coord_t dx, ui_coord_t dy);
void ui_obj_scroll_to(ui_obj_t* obj, ui_coord_t x, ui_coord_t y);
// Scrolls the parent so the object is in view (centred when the parent snaps to centre).
void ui_obj_scroll_to_view(ui_obj_t* obj);

#ifdef __cplusplus
}
#endif
