// Scrolling: content bounds, bounded scrolling, scrolling an object into view, scroll bars.
#include "draw.h"

using namespace ui;

namespace {

constexpr uint32_t kActiveBarMs = 500; // "active" mode shows the bar this long after a scroll

bool children_bounds(ui_obj_t* obj, ui_area_t* b) {
    bool any = false;
    for(uint32_t i = 0; i < obj->child_count; i++) {
        ui_obj_t* c = obj->children[i];
        if(c->flags & UI_OBJ_FLAG_HIDDEN) continue;
        if(!any) {
            *b = c->coords;
            any = true;
        } else {
            b->x1 = std::min(b->x1, c->coords.x1);
            b->y1 = std::min(b->y1, c->coords.y1);
            b->x2 = std::max(b->x2, c->coords.x2);
            b->y2 = std::max(b->y2, c->coords.y2);
        }
    }
    return any;
}

void active_bar_timer_cb(ui_timer_t* timer);

struct ActiveBars {
    std::vector<ui_obj_t*> objs;
    ui_timer_t* timer = nullptr;
};
ActiveBars& active_bars() {
    static ActiveBars a;
    return a;
}

// Ends the "active" bars whose time is up (and redraws without them).
void active_bar_timer_cb(ui_timer_t*) {
    auto& a = active_bars();
    uint32_t now = ui_tick_get();
    for(size_t i = 0; i < a.objs.size();) {
        ui_obj_t* o = a.objs[i];
        if(int32_t(now - o->extra->scroll_active_until) >= 0) {
            o->extra->scroll_active = false;
            ui_obj_invalidate(o);
            a.objs[i] = a.objs.back();
            a.objs.pop_back();
        } else {
            i++;
        }
    }
    if(a.objs.empty()) {
        ui_timer_delete(a.timer);
        a.timer = nullptr;
    }
}

void apply_scroll(ui_obj_t* obj, ui_coord_t dx, ui_coord_t dy) {
    if(!dx && !dy) return;
    ObjExtra& x = obj_extra(obj);
    x.scroll_x += dx;
    x.scroll_y += dy;
    // The children move as a whole: nothing needs laying out again (the object's invalidation
    // covers children drawn outside its box, before and after the move).
    ui_obj_invalidate(obj);
    for(uint32_t i = 0; i < obj->child_count; i++) shift_coords(obj->children[i], -dx, -dy);
    ui_obj_invalidate(obj);
    if(obj->scrollbar_mode == UI_SCROLLBAR_MODE_ACTIVE) {
        x.scroll_active_until = ui_tick_get() + kActiveBarMs;
        auto& a = active_bars();
        if(!x.scroll_active) {
            x.scroll_active = true;
            a.objs.push_back(obj);
        }
        if(!a.timer) a.timer = ui_timer_create(active_bar_timer_cb, 50, nullptr);
    }
    obj_send(obj, UI_EVENT_SCROLL, nullptr);
}

// Keeps a content move inside what is hidden: moving the content down (positive) can reveal at
// most what lies above the view, moving it up at most what lies below.
ui_coord_t bound(ui_coord_t move, ui_coord_t hidden_before, ui_coord_t hidden_after) {
    return std::clamp<ui_coord_t>(move, -std::max<ui_coord_t>(hidden_after, 0), std::max<ui_coord_t>(hidden_before, 0));
}

} // namespace

namespace ui {

void scroll_content_bounds(ui_obj_t* obj, ui_area_t* bounds) {
    if(!children_bounds(obj, bounds)) *bounds = content_box(obj);
}

void scroll_forget(ui_obj_t* obj) {
    if(!obj->extra || !obj->extra->scroll_active) return;
    auto& v = active_bars().objs;
    v.erase(std::remove(v.begin(), v.end(), obj), v.end());
}

void scroll_reset_all() {
    active_bars().objs.clear();
    active_bars().timer = nullptr; // deleted with the other timers
}

void scroll_draw_bars(const DrawCtx& ctx, ui_obj_t* obj) {
    if(obj->scrollbar_mode == UI_SCROLLBAR_MODE_OFF || !obj->child_count) return;
    if(obj->scrollbar_mode == UI_SCROLLBAR_MODE_ACTIVE && !(obj->extra && obj->extra->scroll_active)) return;
    ui_coord_t width = style_get(obj, UI_PART_SCROLLBAR, UI_STYLE_WIDTH).num;
    if((width & UI_COORD_SPECIAL) || width <= 0) return;
    auto bg_opa = ui_opa_t(style_get(obj, UI_PART_SCROLLBAR, UI_STYLE_BG_OPA).num);
    if(!bg_opa) return;
    ui_area_t view = content_box(obj), content;
    scroll_content_bounds(obj, &content);
    RectDsc rect;
    rect.bg_color = style_get(obj, UI_PART_SCROLLBAR, UI_STYLE_BG_COLOR).color;
    rect.bg_opa = bg_opa;
    rect.radius = style_get(obj, UI_PART_SCROLLBAR, UI_STYLE_RADIUS).num;
    bool show_always = obj->scrollbar_mode == UI_SCROLLBAR_MODE_ON;
    // Vertical bar along the right edge: its length is the visible share of the content.
    ui_coord_t top = std::min(content.y1, view.y1), bottom = std::max(content.y2, view.y2);
    ui_coord_t total_v = bottom - top + 1;
    if(total_v > area_h(view) || show_always) {
        ui_coord_t track = area_h(obj->coords);
        ui_coord_t y1 = obj->coords.y1 + (view.y1 - top) * track / total_v;
        ui_coord_t y2 = obj->coords.y1 + (view.y2 - top + 1) * track / total_v - 1;
        draw_rect(ctx, ui_area_t{obj->coords.x2 - width + 1, y1, obj->coords.x2, std::max(y1, y2)}, rect);
    }
    // Horizontal bar along the bottom edge, only when the content is wider than the view.
    ui_coord_t left = std::min(content.x1, view.x1), right = std::max(content.x2, view.x2);
    ui_coord_t total_h = right - left + 1;
    if(total_h > area_w(view)) {
        ui_coord_t track = area_w(obj->coords);
        ui_coord_t x1 = obj->coords.x1 + (view.x1 - left) * track / total_h;
        ui_coord_t x2 = obj->coords.x1 + (view.x2 - left + 1) * track / total_h - 1;
        draw_rect(ctx, ui_area_t{x1, obj->coords.y2 - width + 1, std::max(x1, x2), obj->coords.y2}, rect);
    }
}

} // namespace ui

extern "C" {

void ui_obj_set_scrollbar_mode(ui_obj_t* obj, ui_scrollbar_mode_t mode) {
    if(obj->scrollbar_mode == mode) return;
    obj->scrollbar_mode = uint8_t(mode);
    ui_obj_invalidate(obj);
}

ui_scrollbar_mode_t ui_obj_get_scrollbar_mode(const ui_obj_t* obj) {
    return ui_scrollbar_mode_t(obj->scrollbar_mode);
}
void ui_obj_set_scroll_snap_y(ui_obj_t* obj, ui_scroll_snap_t snap) {
    obj_extra(obj).snap_y = snap;
}
void ui_obj_set_scroll_snap_x(ui_obj_t* obj, ui_scroll_snap_t snap) {
    obj_extra(obj).snap_x = snap;
}
ui_coord_t ui_obj_get_scroll_x(ui_obj_t* obj) {
    return obj_scroll_x(obj);
}
ui_coord_t ui_obj_get_scroll_y(ui_obj_t* obj) {
    return obj_scroll_y(obj);
}

void ui_obj_scroll_by_bounded(ui_obj_t* obj, ui_coord_t dx, ui_coord_t dy) {
    ui_obj_update_layout(obj);
    ui_area_t view = content_box(obj), content;
    if(!children_bounds(obj, &content)) return;
    dx = bound(dx, view.x1 - content.x1, content.x2 - view.x2);
    dy = bound(dy, view.y1 - content.y1, content.y2 - view.y2);
    apply_scroll(obj, -dx, -dy);
}

void ui_obj_scroll_to(ui_obj_t* obj, ui_coord_t x, ui_coord_t y) {
    ui_obj_update_layout(obj);
    apply_scroll(obj, x - obj_scroll_x(obj), y - obj_scroll_y(obj));
}

void ui_obj_scroll_to_view(ui_obj_t* obj) {
    ui_obj_update_layout(obj);
    for(ui_obj_t* child = obj; child->parent; child = child->parent) {
        ui_obj_t* p = child->parent;
        if(!(p->flags & UI_OBJ_FLAG_SCROLLABLE)) continue;
        ui_area_t view = content_box(p);
        // Always about the object we want to show, which may sit deeper in the tree.
        const ui_area_t& a = obj->coords;
        ui_coord_t dx = 0, dy = 0;
        const ui_scroll_snap_t snap_x = p->extra ? p->extra->snap_x : UI_SCROLL_SNAP_NONE;
        const ui_scroll_snap_t snap_y = p->extra ? p->extra->snap_y : UI_SCROLL_SNAP_NONE;
        if(snap_y == UI_SCROLL_SNAP_CENTER)
            dy = (a.y1 + a.y2) / 2 - (view.y1 + view.y2) / 2;
        else if(a.y1 < view.y1)
            dy = a.y1 - view.y1;
        else if(a.y2 > view.y2)
            dy = std::min(a.y2 - view.y2, a.y1 - view.y1);
        if(snap_x == UI_SCROLL_SNAP_CENTER)
            dx = (a.x1 + a.x2) / 2 - (view.x1 + view.x2) / 2;
        else if(a.x1 < view.x1)
            dx = a.x1 - view.x1;
        else if(a.x2 > view.x2)
            dx = std::min(a.x2 - view.x2, a.x1 - view.x1);
        apply_scroll(p, dx, dy);
    }
}

} // extern "C"
