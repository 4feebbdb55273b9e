// Display refresh: lays out, redraws the invalid areas into the draw buffer (direct mode),
// flushes the whole buffer and reports the finished refresh.
#include "draw.h"

namespace ui {

void draw_label(const DrawCtx& ctx, ui_obj_t* obj);   // label.cpp
void draw_image_obj(const DrawCtx& ctx, ui_obj_t* obj);  // image.cpp
void draw_canvas(const DrawCtx& ctx, ui_obj_t* obj);  // canvas.cpp
void draw_bar(const DrawCtx& ctx, ui_obj_t* obj);     // bar.cpp

namespace {

void draw_class_content(const DrawCtx& ctx, ui_obj_t* obj) {
    if (ui_obj_has_class(obj, &ui_label_class))
        draw_label(ctx, obj);
    else if (ui_obj_has_class(obj, &ui_image_class))
        draw_image_obj(ctx, obj);
    else if (ui_obj_has_class(obj, &ui_canvas_class))
        draw_canvas(ctx, obj);
    else if (ui_obj_has_class(obj, &ui_bar_class))
        draw_bar(ctx, obj);
}

void draw_obj(const DrawCtx& parent_ctx, ui_obj_t* obj) {
    if (obj->flags & UI_OBJ_FLAG_HIDDEN) return;
    const Resolved& rs = style_resolve(obj, UI_PART_MAIN);
    DrawCtx ctx = parent_ctx;
    ctx.opa = ui_opa_t(opa_mul(ctx.opa, uint32_t(rs.num(UI_STYLE_OPA))));
    if (ctx.opa == 0) return;
    auto blend = ui_blend_mode_t(rs.num(UI_STYLE_BLEND_MODE));
    if (blend != UI_BLEND_NORMAL) ctx.blend = blend;
    bool overflow = obj->flags & UI_OBJ_FLAG_OVERFLOW_VISIBLE;
    ui_area_t visible;
    bool on_screen = area_intersect(visible, obj->coords, ctx.clip);
    if (!on_screen && !overflow) return;
    if (on_screen) {
        RectDsc rect;
        rect.bg_color = rs.color(UI_STYLE_BG_COLOR);
        rect.bg_opa = ui_opa_t(rs.num(UI_STYLE_BG_OPA));
        rect.grad_color = rs.color(UI_STYLE_BG_GRAD_COLOR);
        rect.grad_dir = ui_grad_dir_t(rs.num(UI_STYLE_BG_GRAD_DIR));
        rect.radius = rs.num(UI_STYLE_RADIUS);
        rect.border_color = rs.color(UI_STYLE_BORDER_COLOR);
        rect.border_opa = ui_opa_t(rs.num(UI_STYLE_BORDER_OPA));
        rect.border_width = rs.num(UI_STYLE_BORDER_WIDTH);
        if (rect.bg_opa || rect.border_width) draw_rect(ctx, obj->coords, rect);
        DrawCtx content_ctx = ctx;
        content_ctx.clip = visible;
        draw_class_content(content_ctx, obj);
    }
    if (!obj->children.empty()) {
        DrawCtx child_ctx = ctx;
        if (!overflow) child_ctx.clip = visible;
        if (rs.num(UI_STYLE_CLIP_CORNER) && rs.num(UI_STYLE_RADIUS) > 0) {
            child_ctx.has_round_clip = true;
            child_ctx.round_area = obj->coords;
            child_ctx.round_radius = rs.num(UI_STYLE_RADIUS);
        }
        for (ui_obj_t* child : obj->children) draw_obj(child_ctx, child);
    }
    if (on_screen) {
        DrawCtx bar_ctx = ctx;
        bar_ctx.clip = visible;
        scroll_draw_bars(bar_ctx, obj);
    }
}

void send_display_event(ui_display_t* disp, ui_event_code_t code) {
    ui_event_t e{code, nullptr, disp, nullptr, nullptr};
    auto handlers = disp->events;
    for (const auto& h : handlers) {
        if (h.filter != UI_EVENT_ALL && h.filter != code) continue;
        e.user_data = h.user_data;
        h.cb(&e);
    }
}

}  // namespace

void refresh_display(ui_display_t* disp) {
    if (disp->flushing) return;  // the previous frame is still being sent
    layout_update_display(disp);
    if (disp->invalid.empty()) return;
    DrawCtx base;
    base.buf = disp->buf;
    base.buf_w = disp->width;
    base.buf_h = disp->height;
    base.cf = disp->cf;
    uint32_t pixels = 0;
    disp->rendering = true;
    for (const ui_area_t& area : disp->invalid) {
        base.clip = area;
        pixels += uint32_t(area_w(area) * area_h(area));
        // Direct mode: the area is rebuilt from black, then the layers bottom to top.
        DrawCtx clear = base;
        clear.blend = UI_BLEND_NORMAL;
        blend_fill(clear, area, ui_color_t{0, 0, 0}, UI_OPA_COVER);
        for (ui_obj_t* root : {disp->layer_bottom, disp->screen, disp->layer_top, disp->layer_sys})
            if (root) draw_obj(base, root);
    }
    disp->rendering = false;
    disp->stats.refresh_count++;
    disp->stats.last_area_count = uint32_t(disp->invalid.size());
    disp->stats.last_pixel_count = pixels;
    disp->invalid.clear();
    if (disp->flush_cb) {
        disp->flushing = true;
        ui_area_t whole{0, 0, disp->width - 1, disp->height - 1};
        disp->flush_cb(disp, &whole, disp->buf, disp->context);
    }
    send_display_event(disp, UI_EVENT_REFR_READY);
}

}  // namespace ui
