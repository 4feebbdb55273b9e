// Internal data structures shared by the toolkit's source files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gui_toolkit/gui_toolkit.h"

namespace ui {

constexpr ui_coord_t kCoordMax = 0x0FFFFFFF;
constexpr int kPartCount = 3;

struct EventHandler {
    ui_event_cb_t cb;
    ui_event_code_t filter;
    void* user_data;
};

// One style attached to an object: an added (shared) one, a local one owned by the object, or
// one added by the display's theme (removed again when a theme is re-applied).
struct StyleEntry {
    const ui_style_t* style;
    ui_selector_t selector;
    uint8_t local;
    uint8_t theme;
};

// Properties by kind, as bit masks over ui_style_prop_t.
constexpr uint64_t prop_bit(ui_style_prop_t p) {
    return 1ull << p;
}
extern const uint64_t kInheritedProps; // taken from the parent when not set
extern const uint64_t kLayoutProps;    // change an object's size or place

// The main part's values that drawing reads every frame, resolved once and kept until a style
// of the object (or an inherited one of an ancestor) changes. Other properties are resolved on
// demand from the object's sparse styles.
#define UI_CACHED_PROPS(X)                                                                                             \
    X(BG_COLOR, bg_color, ui_color_t, color)                                                                           \
    X(BG_GRAD_COLOR, bg_grad_color, ui_color_t, color)                                                                 \
    X(BORDER_COLOR, border_color, ui_color_t, color)                                                                   \
    X(TEXT_COLOR, text_color, ui_color_t, color)                                                                       \
    X(IMAGE_RECOLOR, image_recolor, ui_color_t, color)                                                                 \
    X(TEXT_FONT, text_font, const ui_font_t*, ptr)                                                                     \
    X(BORDER_WIDTH, border_width, int16_t, num)                                                                        \
    X(RADIUS, radius, int16_t, num)                                                                                    \
    X(PAD_LEFT, pad_left, int16_t, num)                                                                                \
    X(PAD_RIGHT, pad_right, int16_t, num)                                                                              \
    X(PAD_TOP, pad_top, int16_t, num)                                                                                  \
    X(PAD_BOTTOM, pad_bottom, int16_t, num)                                                                            \
    X(TEXT_LINE_SPACE, text_line_space, int16_t, num)                                                                  \
    X(TEXT_LETTER_SPACE, text_letter_space, int16_t, num)                                                              \
    X(BG_OPA, bg_opa, uint8_t, num)                                                                                    \
    X(BG_GRAD_DIR, bg_grad_dir, uint8_t, num)                                                                          \
    X(BORDER_OPA, border_opa, uint8_t, num)                                                                            \
    X(TEXT_OPA, text_opa, uint8_t, num)                                                                                \
    X(TEXT_ALIGN, text_align, uint8_t, num)                                                                            \
    X(IMAGE_OPA, image_opa, uint8_t, num)                                                                              \
    X(IMAGE_RECOLOR_OPA, image_recolor_opa, uint8_t, num)                                                              \
    X(CLIP_CORNER, clip_corner, uint8_t, num)                                                                          \
    X(OPA, opa, uint8_t, num)                                                                                          \
    X(BLEND_MODE, blend_mode, uint8_t, num)

struct DrawCache {
#define UI_CACHE_FIELD(PROP, field, type, kind) type field;
    UI_CACHED_PROPS(UI_CACHE_FIELD)
#undef UI_CACHE_FIELD
};
extern const uint64_t kCachedProps;

// Last results of measuring the object for given constraints (two, since a parent sized by its
// content measures its children once with an open and once with the final box).
struct MeasureEntry {
    int16_t pcw, pch, fw, fh; // parent content size and forced sizes (-1: none)
    int16_t w, h;
};

// Rarely used per-object data, allocated on first use.
struct ObjExtra {
    std::vector<EventHandler> events;
    ui_coord_t scroll_x = 0, scroll_y = 0;
    ui_scroll_snap_t snap_x = UI_SCROLL_SNAP_NONE, snap_y = UI_SCROLL_SNAP_NONE;
    ui_group_t* group = nullptr;
    uint32_t scroll_active_until = 0; // "active" scroll-bar mode: bar shown until this tick
    bool scroll_active = false;
};

// Internal object flags.
enum : uint16_t {
    kCacheValid = 1 << 0,
    kMeasureValid0 = 1 << 1,
    kMeasureValid1 = 1 << 2,
    kPlaceDirty = 1 << 3, // children must be placed again
    kChildDirty = 1 << 4, // some descendant must be placed again
    kDeleting = 1 << 5,
    kMeasureNewest1 = 1 << 6, // entry 1 was stored last
};

inline bool area_intersect(ui_area_t& out, const ui_area_t& a, const ui_area_t& b) {
    out.x1 = std::max(a.x1, b.x1);
    out.y1 = std::max(a.y1, b.y1);
    out.x2 = std::min(a.x2, b.x2);
    out.y2 = std::min(a.y2, b.y2);
    return out.x1 <= out.x2 && out.y1 <= out.y2;
}
inline bool area_contains(const ui_area_t& outer, const ui_area_t& inner) {
    return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2 && inner.y2 <= outer.y2;
}
inline int32_t area_w(const ui_area_t& a) {
    return a.x2 - a.x1 + 1;
}
inline int32_t area_h(const ui_area_t& a) {
    return a.y2 - a.y1 + 1;
}
inline bool area_equal(const ui_area_t& a, const ui_area_t& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

} // namespace ui

struct ui_event_t {
    ui_event_code_t code;
    ui_obj_t* target;
    ui_display_t* disp;
    void* param;
    void* user_data;
};

// An object; its classes' instance data follows it in the same allocation.
struct ui_obj_t {
    const ui_class_t* cls;
    ui_obj_t* parent;
    ui_display_t* disp;
    ui_obj_t** children;
    ui::StyleEntry* styles;
    ui::ObjExtra* extra;
    void* user_data;
    ui_area_t coords;
    ui::DrawCache cache;
    ui::MeasureEntry measure[2];
    uint16_t child_count, child_cap;
    uint16_t flags;
    ui_state_t state;
    uint16_t iflags;
    uint16_t ext_size; // bytes of class data after the object
    uint8_t style_count, style_cap;
    uint8_t scrollbar_mode;
};

// Class data starts after the object, aligned for any member a class data struct may have.
constexpr size_t kObjHead = (sizeof(ui_obj_t) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
inline uint8_t* obj_ext(ui_obj_t* obj) {
    return reinterpret_cast<uint8_t*>(obj) + kObjHead;
}

constexpr size_t kMaxInvalidAreas = 16;

struct ui_display_t {
    ui_coord_t width = 0, height = 0;
    ui_color_format_t cf = UI_COLOR_FORMAT_RGB888;
    uint8_t* buf = nullptr;
    ui_flush_cb_t flush_cb = nullptr;
    void* context = nullptr;
    ui_theme_t* theme = nullptr;
    ui_obj_t* layer_bottom = nullptr;
    ui_obj_t* screen = nullptr;
    ui_obj_t* layer_top = nullptr;
    ui_obj_t* layer_sys = nullptr;
    std::vector<ui_obj_t*> roots; // every parentless object: layers and all screens
    ui_area_t invalid[kMaxInvalidAreas];
    uint32_t invalid_count = 0;
    bool layout_dirty = true;
    bool flushing = false;
    bool rendering = false;
    ui_timer_t* refresh_timer = nullptr;
    std::vector<ui::EventHandler> events;
    ui_display_stats_t stats{};
};

namespace ui {

struct Globals {
    bool initialized = false;
    ui_hooks_t hooks{};
    std::vector<ui_display_t*> displays;
    ui_display_t* default_display = nullptr;
    uint32_t cache_fills = 0; // drawing-value caches resolved, read by the tests
};
extern Globals g_globals;
inline Globals& globals() {
    return g_globals;
}

// obj.cpp
ui_obj_t* obj_create_internal(const ui_class_t* cls, ui_obj_t* parent, ui_display_t* disp);
void obj_send(ui_obj_t* obj, ui_event_code_t code, void* param);
ObjExtra& obj_extra(ui_obj_t* obj);
inline ui_coord_t obj_scroll_x(const ui_obj_t* o) {
    return o->extra ? o->extra->scroll_x : 0;
}
inline ui_coord_t obj_scroll_y(const ui_obj_t* o) {
    return o->extra ? o->extra->scroll_y : 0;
}
ui_coord_t class_default_width(const ui_class_t* cls);
ui_coord_t class_default_height(const ui_class_t* cls);
void obj_children_remove(ui_obj_t* parent, ui_obj_t* child);

// style.cpp
// The value a part uses in the object's current state (local, styles, inheritance, default).
ui_style_value_t style_get(const ui_obj_t* obj, ui_part_t part, ui_style_prop_t prop);
inline int32_t style_num(const ui_obj_t* obj, ui_style_prop_t prop) {
    return style_get(obj, UI_PART_MAIN, prop).num;
}
// The cached main-part values, resolved again when stale.
const DrawCache& style_cache(ui_obj_t* obj);
// Reacts to a change of the properties in `mask` on the object (redraw, cache, layout, event).
void style_changed(ui_obj_t* obj, uint64_t mask);
void style_remove_theme_entries(ui_obj_t* obj);
// Runs the display's theme on one object (styles it adds are marked as the theme's).
void theme_apply_one(ui_obj_t* obj);

// layout.cpp
void layout_update_display(ui_display_t* disp);
// The object's own size may have changed: measure it again and place its parent's children.
void layout_request(ui_obj_t* obj);
// The set of children of `parent` changed (added, removed, shown, hidden).
void layout_children_changed(ui_obj_t* parent);
// Size the class wants for its content (labels, images, canvas); false when it has none.
bool class_content_size(ui_obj_t* obj, ui_coord_t avail_w, ui_coord_t* w, ui_coord_t* h);
// The object's measured size for the constraints it was last measured with, recomputed; true
// when it equals the stored one (so the change needs no layout).
bool layout_size_unchanged(ui_obj_t* obj);
void shift_coords(ui_obj_t* obj, ui_coord_t dx, ui_coord_t dy);
ui_area_t content_box(ui_obj_t* obj);

// scroll.cpp
void scroll_content_bounds(ui_obj_t* obj, ui_area_t* bounds); // children extents in display coords
void scroll_draw_bars(const ui_draw_ctx_t& ctx, ui_obj_t* obj);
void scroll_forget(ui_obj_t* obj); // a deleted object leaves the "active" bar list
void scroll_reset_all();

// display.cpp
void display_invalidate(ui_display_t* disp, const ui_area_t& area);
void display_delete_all();

// timer.cpp / anim.cpp
void timer_delete_all();
ui_timer_t* timer_create_first(ui_timer_cb_t cb, uint32_t period, void* user_data);
void anim_delete_all();
void anim_delete_for_var(void* var);

// group.cpp
void group_remove_deleted(ui_obj_t* obj);

// image.cpp
void image_cache_clear();

} // namespace ui
