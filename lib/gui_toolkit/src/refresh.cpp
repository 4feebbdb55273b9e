// Display refresh: lays out what changed, redraws the invalid areas into the draw buffer (direct
// mode), flushes the whole buffer and reports the finished refresh. For each area drawing
// starts at the top-most object that covers it with an opaque background: what lies under it
// is not drawn at all, and only objects that intersect the area are visited.
#include "draw.h"

namespace ui {

namespace {

constexpr int kMaxDepth = 32;

// The path from a root down to the object drawing starts with.
struct StartPath {
    ui_obj_t* objs[kMaxDepth];
    int len = 0;
};

bool covers_opaquely(ui_obj_t* obj, const ui_area_t& area) {
    const DrawCache& c = style_cache(obj);
    if(c.bg_opa != UI_OPA_COVER) return false;
    if(c.radius <= 0) return true;
    // Rounded: the area must stay clear of the corners.
    ui_coord_t r = c.radius;
    ui_area_t inner_h{obj->coords.x1, obj->coords.y1 + r, obj->coords.x2, obj->coords.y2 - r};
    ui_area_t inner_v{obj->coords.x1 + r, obj->coords.y1, obj->coords.x2 - r, obj->coords.y2};
    return area_contains(inner_h, area) || area_contains(inner_v, area);
}

// Depth-first from the last drawn child: the first object found that covers the area opaquely,
// with nothing between it and the root that changes how it looks (opacity, blending, rounded
// clipping). Fills `path` from the root to it.
bool find_start(ui_obj_t* obj, const ui_area_t& area, StartPath& path) {
    if(obj->flags & UI_OBJ_FLAG_HIDDEN || path.len >= kMaxDepth) return false;
    const bool inside = area_contains(obj->coords, area);
    if(!inside && !(obj->flags & UI_OBJ_FLAG_OVERFLOW_VISIBLE)) return false;
    const DrawCache& c = style_cache(obj);
    if(c.opa != UI_OPA_COVER || c.blend_mode != UI_BLEND_NORMAL) return false;
    path.objs[path.len++] = obj;
    if(!(c.clip_corner && c.radius > 0)) {
        for(uint32_t i = obj->child_count; i-- > 0;)
            if(find_start(obj->children[i], area, path)) return true;
    }
    if(inside && covers_opaquely(obj, area)) return true;
    path.len--;
    return false;
}

void draw_background(const DrawCtx& ctx, ui_obj_t* obj, const DrawCache& c) {
    if(!c.bg_opa && !c.border_width) return;
    RectDsc rect;
    rect.bg_color = c.bg_color;
    rect.bg_opa = c.bg_opa;
    rect.grad_color = c.bg_grad_color;
    rect.grad_dir = ui_grad_dir_t(c.bg_grad_dir);
    rect.radius = c.radius;
    rect.border_color = c.border_color;
    rect.border_opa = c.border_opa;
    rect.border_width = c.border_width;
    draw_rect(ctx, obj->coords, rect);
}

void draw_class(DrawCtx& ctx, ui_obj_t* obj) {
    for(const ui_class_t* c = obj->cls; c; c = c->base)
        if(c->draw) {
            c->draw(obj, &ctx);
            return;
        }
}

bool has_handlers(const ui_obj_t* obj) {
    return obj->extra && !obj->extra->events.empty();
}

// Draws an object and its children. While `level` >= 0 the object lies on the start path and
// its own drawing (and its children before the path) is skipped: something opaque covers it.
void draw_obj(const DrawCtx& parent_ctx, ui_obj_t* obj, const StartPath& path, int level) {
    if(obj->flags & UI_OBJ_FLAG_HIDDEN) return;
    const bool overflow = obj->flags & UI_OBJ_FLAG_OVERFLOW_VISIBLE;
    ui_area_t visible;
    const bool on_screen = area_intersect(visible, obj->coords, parent_ctx.clip);
    if(!on_screen && !overflow) return;
    const DrawCache& c = style_cache(obj);
    DrawCtx ctx = parent_ctx;
    if(c.opa != UI_OPA_COVER) {
        ctx.opa = ui_opa_t(opa_mul(ctx.opa, c.opa));
        if(ctx.opa == 0) return;
    }
    if(c.blend_mode != UI_BLEND_NORMAL) ctx.blend = ui_blend_mode_t(c.blend_mode);
    if(level == path.len - 1) level = -1; // the start object itself is drawn
    if(on_screen && level < 0) {
        draw_background(ctx, obj, c);
        DrawCtx content_ctx = ctx;
        content_ctx.clip = visible;
        draw_class(content_ctx, obj);
        if(has_handlers(obj)) obj_send(obj, UI_EVENT_DRAW_MAIN, &content_ctx);
    }
    if(obj->child_count) {
        DrawCtx child_ctx = ctx;
        if(!overflow) child_ctx.clip = visible;
        if(c.clip_corner && c.radius > 0) {
            child_ctx.has_round_clip = true;
            child_ctx.round_area = obj->coords;
            child_ctx.round_radius = c.radius;
        }
        uint32_t first = 0;
        if(level >= 0)
            while(first < obj->child_count && obj->children[first] != path.objs[level + 1]) first++;
        for(uint32_t i = first; i < obj->child_count; i++)
            draw_obj(child_ctx, obj->children[i], path, i == first && level >= 0 ? level + 1 : -1);
    }
    if(on_screen) {
        DrawCtx post_ctx = ctx;
        post_ctx.clip = visible;
        scroll_draw_bars(post_ctx, obj);
        if(has_handlers(obj)) obj_send(obj, UI_EVENT_DRAW_POST, &post_ctx);
    }
}

void send_display_event(ui_display_t* disp, ui_event_code_t code) {
    ui_event_t e{code, nullptr, disp, nullptr, nullptr};
    for(size_t i = 0; i < disp->events.size(); i++) {
        EventHandler h = disp->events[i];
        if(h.filter != UI_EVENT_ALL && h.filter != code) continue;
        e.user_data = h.user_data;
        h.cb(&e);
    }
}

} // namespace

void refresh_display(ui_display_t* disp) {
    if(disp->flushing) return; // the previous frame is still being sent
    if(disp->layout_dirty) layout_update_display(disp);
    if(!disp->invalid_count) return;
    DrawCtx base;
    base.buf = disp->buf;
    base.buf_w = disp->width;
    base.buf_h = disp->height;
    base.cf = disp->cf;
    uint32_t pixels = 0;
    disp->rendering = true;
    ui_obj_t* const roots[] = {disp->layer_bottom, disp->screen, disp->layer_top, disp->layer_sys};
    for(uint32_t a = 0; a < disp->invalid_count; a++) {
        const ui_area_t& area = disp->invalid[a];
        base.clip = area;
        pixels += uint32_t(area_w(area) * area_h(area));
        StartPath path;
        int start_root = -1;
        for(int r = 3; r >= 0 && start_root < 0; r--)
            if(roots[r] && find_start(roots[r], area, path)) start_root = r;
        if(start_root < 0) {
            // Nothing opaque covers it: direct mode rebuilds the area from black.
            DrawCtx clear = base;
            blend_fill(clear, area, ui_color_t{0, 0, 0}, UI_OPA_COVER);
        }
        for(int r = std::max(start_root, 0); r < 4; r++)
            if(roots[r]) draw_obj(base, roots[r], path, r == start_root ? 0 : -1);
    }
    disp->rendering = false;
    disp->stats.refresh_count++;
    disp->stats.last_area_count = disp->invalid_count;
    disp->stats.last_pixel_count = pixels;
    disp->invalid_count = 0;
    if(disp->flush_cb) {
        disp->flushing = true;
        ui_area_t whole{0, 0, disp->width - 1, disp->height - 1};
        disp->flush_cb(disp, &whole, disp->buf, disp->context);
    }
    send_display_event(disp, UI_EVENT_REFR_READY);
}

} // namespace ui

extern "C" {

ui_draw_ctx_t* ui_event_get_draw_ctx(const ui_event_t* e) {
    return e->code == UI_EVENT_DRAW_MAIN || e->code == UI_EVENT_DRAW_POST ? static_cast<ui_draw_ctx_t*>(e->param)
                                                                          : nullptr;
}

void ui_draw_ctx_get_clip(const ui_draw_ctx_t* ctx, ui_area_t* clip) {
    *clip = ctx->clip;
}

void ui_draw_fill(ui_draw_ctx_t* ctx, const ui_area_t* area, ui_color_t color, ui_opa_t opa) {
    ui::blend_fill(*ctx, *area, color, opa);
}

void ui_draw_box(ui_draw_ctx_t* ctx, const ui_area_t* area, const ui_draw_rect_dsc_t* dsc, ui_coord_t radius) {
    ui::RectDsc rect;
    rect.bg_color = dsc->bg_color;
    rect.bg_opa = dsc->bg_opa;
    rect.border_color = dsc->border_color;
    rect.border_opa = dsc->border_opa;
    rect.border_width = dsc->border_width;
    rect.radius = radius;
    ui::draw_rect(*ctx, *area, rect);
}

void ui_draw_text(ui_draw_ctx_t* ctx, const ui_area_t* area, const char* text, const ui_font_t* font, ui_color_t color,
                  ui_opa_t opa, ui_text_align_t align) {
    ui::TextDsc dsc;
    dsc.font = font;
    dsc.color = color;
    dsc.opa = opa;
    dsc.align = align;
    ui::TextLines lines;
    ui::text_layout(text, dsc, ui::kCoordMax, lines);
    ui_draw_ctx_t clipped = *ctx;
    if(!ui::area_intersect(clipped.clip, ctx->clip, *area)) return;
    ui::draw_text(clipped, *area, text, lines, dsc);
}

void ui_draw_image(ui_draw_ctx_t* ctx, ui_coord_t x, ui_coord_t y, const ui_image_dsc_t* dsc, ui_opa_t opa) {
    const ui_image_header_t& h = dsc->header;
    auto cf = ui_color_format_t(h.cf);
    if(!ui::image_view_directly_drawable(cf) || !dsc->data) return;
    ui::ImageView v;
    v.cf = cf;
    v.w = h.w;
    v.h = h.h;
    v.stride = h.stride ? h.stride : h.w * ui_color_format_bytes(cf);
    v.data = dsc->data;
    ui::ImageDrawDsc d;
    d.opa = opa;
    ui::draw_image(*ctx, ui_area_t{x, y, x + h.w - 1, y + h.h - 1}, v, d);
}

} // extern "C"
