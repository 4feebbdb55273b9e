// Internal data structures shared by the toolkit's source files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gui_toolkit/gui_toolkit.h"

namespace ui {

constexpr ui_coord_t kCoordMax = 0x0FFFFFFF;
constexpr int kPartCount = 3;

inline int part_index(ui_part_t part) { return int(part >> 16) % kPartCount; }

struct EventHandler {
    ui_event_cb_t cb;
    ui_event_code_t filter;
    void* user_data;
};

struct StyleEntry {
    const ui_style_t* style;
    ui_selector_t selector;
    bool local;  // owned by the object (ui_obj_set_style_*)
};

struct Resolved {
    uint32_t generation = 0;  // 0: never resolved
    ui_style_value_t v[UI_STYLE_PROP_COUNT];
    int32_t num(ui_style_prop_t p) const { return v[p].num; }
    ui_color_t color(ui_style_prop_t p) const { return v[p].color; }
};

inline bool area_intersect(ui_area_t& out, const ui_area_t& a, const ui_area_t& b) {
    out.x1 = std::max(a.x1, b.x1);
    out.y1 = std::max(a.y1, b.y1);
    out.x2 = std::min(a.x2, b.x2);
    out.y2 = std::min(a.y2, b.y2);
    return out.x1 <= out.x2 && out.y1 <= out.y2;
}
inline int32_t area_w(const ui_area_t& a) { return a.x2 - a.x1 + 1; }
inline int32_t area_h(const ui_area_t& a) { return a.y2 - a.y1 + 1; }

}  // namespace ui

struct ui_event_t {
    ui_event_code_t code;
    ui_obj_t* target;
    ui_display_t* disp;
    void* param;
    void* user_data;
};

struct ui_obj_t {
    const ui_class_t* cls = nullptr;
    ui_obj_t* parent = nullptr;
    ui_display_t* disp = nullptr;
    std::vector<ui_obj_t*> children;
    std::vector<ui::StyleEntry> styles;
    std::vector<ui::EventHandler> events;
    ui_area_t coords{0, 0, -1, -1};
    uint32_t flags = 0;
    ui_state_t state = 0;
    void* user_data = nullptr;
    ui_coord_t scroll_x = 0, scroll_y = 0;
    ui_scrollbar_mode_t scrollbar_mode = UI_SCROLLBAR_MODE_AUTO;
    ui_scroll_snap_t snap_x = UI_SCROLL_SNAP_NONE, snap_y = UI_SCROLL_SNAP_NONE;
    ui_group_t* group = nullptr;
    uint8_t* ext = nullptr;        // instance data of every class in the chain
    ui_coord_t grow_size = -1;     // main-axis size given by a parent flex layout's grow
    bool deleting = false;
    ui::Resolved resolved[ui::kPartCount];
};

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
    std::vector<ui_obj_t*> roots;  // every parentless object: layers and all screens
    std::vector<ui_area_t> invalid;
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
    std::timed_mutex default_mutex;
    std::vector<ui_display_t*> displays;
    ui_display_t* default_display = nullptr;
    uint32_t style_generation = 1;
};
Globals& globals();

// obj.cpp
ui_obj_t* obj_create_internal(const ui_class_t* cls, ui_obj_t* parent, ui_display_t* disp);
void obj_send(ui_obj_t* obj, ui_event_code_t code, void* param);
void obj_mark_layout_dirty(ui_obj_t* obj);
uint32_t class_data_offset(const ui_class_t* cls);
ui_coord_t class_default_width(const ui_class_t* cls);
ui_coord_t class_default_height(const ui_class_t* cls);

// style.cpp
const Resolved& style_resolve(ui_obj_t* obj, ui_part_t part);
void style_changed(ui_obj_t* obj);
void style_bump_generation();

// layout.cpp
void layout_update_display(ui_display_t* disp);
// Size the class wants for its content (labels, images, canvas); false when it has none.
bool class_content_size(ui_obj_t* obj, ui_coord_t avail_w, ui_coord_t* w, ui_coord_t* h);

// scroll.cpp
void scroll_content_bounds(ui_obj_t* obj, ui_area_t* bounds);  // children extents in display coords
void scroll_draw_bars(struct DrawCtx& ctx, ui_obj_t* obj);

// display.cpp
void display_invalidate(ui_display_t* disp, const ui_area_t& area);
void display_delete_all();

// timer.cpp / anim.cpp
void timer_delete_all();
void anim_delete_all();
void anim_delete_for_var(void* var);

// group.cpp
void group_remove_deleted(ui_obj_t* obj);

// image.cpp
void image_cache_clear();

}  // namespace ui
