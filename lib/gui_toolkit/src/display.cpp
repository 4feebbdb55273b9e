// Displays: creation with their four layers, invalidation bookkeeping, the refresh timer.
#include "internal.h"

using namespace ui;

namespace ui {

void refresh_display(ui_display_t* disp); // refresh.cpp

namespace {

void refresh_timer_cb(ui_timer_t* timer) {
    // The user data is the display, set when ui_display_create starts the timer.
    refresh_display(static_cast<ui_display_t*>(ui_timer_get_user_data(timer)));
}

ui_obj_t* make_layer(ui_display_t* disp) {
    // A parentless base object on disp, as large as the display; each of the four layers is made
    // this way.
    ui_obj_t* layer = obj_create_internal(&ui_obj_class, nullptr, disp);
    ui_obj_set_size(layer, disp->width, disp->height);
    return layer;
}

ui_area_t join(const ui_area_t& a, const ui_area_t& b) {
    // The smallest box covering both; all coordinates are inclusive.
    return ui_area_t{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

uint32_t size_of(const ui_area_t& a) {
    return uint32_t(area_w(a)) * uint32_t(area_h(a));
}

// Two areas that overlap or touch become one when their joint box costs no more pixels than
// drawing both.
bool worth_joining(const ui_area_t& a, const ui_area_t& b) {
    // Areas with a gap between them never merge, but touching edges pass. For example, x 0..9 and
    // 10..19 on the same rows 0..9 join at 200 = 100 + 100 pixels; the diagonal pair 0..9×0..9 and
    // 10..19×10..19 would cost 400, so they stay apart.
    if(a.x1 > b.x2 + 1 || b.x1 > a.x2 + 1 || a.y1 > b.y2 + 1 || b.y1 > a.y2 + 1) return false;
    return size_of(join(a, b)) <= size_of(a) + size_of(b);
}

} // namespace

void display_invalidate(ui_display_t* disp, const ui_area_t& area) {
    if(disp->rendering) return; // drawing never invalidates
    ui_area_t a;
    // Areas fully off screen are dropped; the rest are clipped to the screen.
    if(!area_intersect(a, area, ui_area_t{0, 0, disp->width - 1, disp->height - 1})) return;
    ui_area_t* v = disp->invalid;
    uint32_t& n = disp->invalid_count;
    // Already covered by a pending area, so there is nothing to add.
    for(uint32_t i = 0; i < n; i++)
        if(area_contains(v[i], a)) return;
    // Merge with what it overlaps, as long as that pays; a merge may enable further ones.
    for(bool merged = true; merged;) {
        merged = false;
        for(uint32_t i = 0; i < n; i++) {
            // A merged entry is replaced by the last one, so order is not kept. The scan restarts
            // after each merge so the grown area can absorb entries it already passed.
            if(!area_contains(a, v[i]) && !worth_joining(a, v[i])) continue;
            a = join(a, v[i]);
            v[i] = v[--n];
            merged = true;
            break;
        }
    }
    // A full list collapses into one bounding box, leaving a single entry.
    if(n == kMaxInvalidAreas) {
        // Too many pieces: redraw their bounding box.
        for(uint32_t i = 0; i < n; i++) a = join(a, v[i]);
        n = 0;
    }
    v[n++] = a;
}

void display_delete_all() {
    while(!globals().displays.empty()) ui_display_delete(globals().displays.back());
}

} // namespace ui

extern "C" {

ui_display_t* ui_display_create(ui_coord_t width, ui_coord_t height, ui_color_format_t cf, uint8_t* buf,
                                ui_flush_cb_t flush_cb, void* context) {
    // Creating a display initialises the library with default hooks if the host has not already
    // done so.
    if(!ui_is_initialized()) ui_init(nullptr);
    // buf must hold width*height bytes per pixel for the format; it is cleared below.
    if(width <= 0 || height <= 0 || !buf || (cf != UI_COLOR_FORMAT_RGB888 && cf != UI_COLOR_FORMAT_L8)) return nullptr;
    auto* disp = new ui_display_t;
    disp->width = width;
    disp->height = height;
    disp->cf = cf;
    disp->buf = buf;
    disp->flush_cb = flush_cb;
    disp->context = context;
    auto& g = globals();
    g.displays.push_back(disp);
    // The first display created becomes the default.
    if(!g.default_display) g.default_display = disp;
    disp->layer_bottom = make_layer(disp);
    disp->screen = make_layer(disp);
    disp->layer_top = make_layer(disp);
    disp->layer_sys = make_layer(disp);
    // The top and system layers must not hide what is below them, whatever a theme gives
    // parentless objects (local values beat the theme's).
    for(ui_obj_t* layer : {disp->layer_top, disp->layer_sys}) {
        ui_obj_set_scrollbar_mode(layer, UI_SCROLLBAR_MODE_OFF);
        ui_obj_set_style_bg_opa(layer, UI_OPA_TRANSP, UI_PART_MAIN);
    }
    memset(buf, 0, size_t(width) * height * ui_color_format_bytes(cf));
    // A zeroed buffer and a full invalidation make the first refresh draw everything.
    display_invalidate(disp, ui_area_t{0, 0, width - 1, height - 1});
    disp->refresh_timer = ui_timer_create(refresh_timer_cb, UI_DISPLAY_REFRESH_PERIOD_MS, disp);
    return disp;
}

void ui_display_delete(ui_display_t* disp) {
    if(!disp) return;
    auto& g = globals();
    // The timer stops first, so no refresh runs during teardown.
    ui_timer_delete(disp->refresh_timer);
    disp->layer_sys = disp->layer_top = disp->screen = disp->layer_bottom = nullptr;
    while(!disp->roots.empty()) ui_obj_delete(disp->roots.back());
    g.displays.erase(std::remove(g.displays.begin(), g.displays.end(), disp), g.displays.end());
    // The oldest remaining display becomes the default, or none if no display is left.
    if(g.default_display == disp) g.default_display = g.displays.empty() ? nullptr : g.displays.front();
    delete disp;
}

void ui_display_set_default(ui_display_t* disp) {
    globals().default_display = disp;
}
ui_display_t* ui_display_get_default(void) {
    return globals().default_display;
}
void ui_display_flush_ready(ui_display_t* disp) {
    disp->flushing = false;
}
void ui_display_set_theme(ui_display_t* disp, ui_theme_t* theme) {
    disp->theme = theme;
    // Objects created before the theme get it too (the layers and screens at least).
    for(ui_obj_t* root : std::vector<ui_obj_t*>(disp->roots)) ui_theme_apply(root);
}
ui_theme_t* ui_display_get_theme(ui_display_t* disp) {
    return disp->theme;
}
ui_coord_t ui_display_get_width(const ui_display_t* disp) {
    return disp->width;
}
ui_coord_t ui_display_get_height(const ui_display_t* disp) {
    return disp->height;
}
ui_color_format_t ui_display_get_color_format(const ui_display_t* disp) {
    return disp->cf;
}
uint8_t* ui_display_get_buffer(ui_display_t* disp) {
    return disp->buf;
}
void* ui_display_get_context(const ui_display_t* disp) {
    return disp->context;
}

void ui_display_add_event_cb(ui_display_t* disp, ui_event_cb_t cb, ui_event_code_t filter, void* user_data) {
    disp->events.push_back({cb, filter, user_data});
}

bool ui_display_remove_event_cb(ui_display_t* disp, ui_event_cb_t cb, void* user_data) {
    // Removes only the first entry whose cb and user_data both match; filter is not compared.
    for(auto it = disp->events.begin(); it != disp->events.end(); ++it)
        if(it->cb == cb && it->user_data == user_data) {
            disp->events.erase(it);
            return true;
        }
    return false;
}

ui_obj_t* ui_display_get_screen_active(ui_display_t* disp) {
    return disp->screen;
}
ui_obj_t* ui_display_get_layer_bottom(ui_display_t* disp) {
    return disp->layer_bottom;
}
ui_obj_t* ui_display_get_layer_top(ui_display_t* disp) {
    return disp->layer_top;
}
ui_obj_t* ui_display_get_layer_sys(ui_display_t* disp) {
    return disp->layer_sys;
}

void ui_display_load_screen(ui_obj_t* screen) {
    ui_display_t* disp = screen->disp;
    // Only root objects on a display can be loaded. The old screen is not deleted, and layout and
    // a full redraw are queued for the next refresh.
    if(!disp || screen->parent) return;
    disp->screen = screen;
    screen->iflags |= kPlaceDirty;
    disp->layout_dirty = true;
    display_invalidate(disp, ui_area_t{0, 0, disp->width - 1, disp->height - 1});
}

void ui_display_invalidate_area(ui_display_t* disp, const ui_area_t* area) {
    display_invalidate(disp, *area);
}
void ui_display_refresh_now(ui_display_t* disp) {
    refresh_display(disp);
}
void ui_display_get_stats(const ui_display_t* disp, ui_display_stats_t* stats) {
    *stats = disp->stats;
}

} // extern "C"
