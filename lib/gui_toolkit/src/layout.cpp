// Geometry: sizes (pixels, percent, content), alignment, translation and the flex layout.
#include "internal.h"
#include "layout_flex.h"

using namespace ui;

namespace ui {

bool label_content_size(ui_obj_t* obj, ui_coord_t avail_w, ui_coord_t* w, ui_coord_t* h);
bool image_content_size(ui_obj_t* obj, ui_coord_t* w, ui_coord_t* h);
bool canvas_content_size(ui_obj_t* obj, ui_coord_t* w, ui_coord_t* h);

bool class_content_size(ui_obj_t* obj, ui_coord_t avail_w, ui_coord_t* w, ui_coord_t* h) {
    if (ui_obj_has_class(obj, &ui_label_class)) return label_content_size(obj, avail_w, w, h);
    if (ui_obj_has_class(obj, &ui_image_class)) return image_content_size(obj, w, h);
    if (ui_obj_has_class(obj, &ui_canvas_class)) return canvas_content_size(obj, w, h);
    return false;
}

ui_coord_t resolve_len(ui_coord_t len, ui_coord_t parent_len) {
    if (UI_COORD_IS_PCT(len)) return parent_len > 0 ? parent_len * UI_COORD_PCT_VALUE(len) / 100 : 0;
    if (UI_COORD_IS_CONTENT(len)) return -1;
    return len;
}

bool layout_takes_part(const ui_obj_t* child) {
    return !(child->flags & (UI_OBJ_FLAG_HIDDEN | UI_OBJ_FLAG_IGNORE_LAYOUT));
}

static void children_content_size(ui_obj_t* obj, ui_coord_t avail_w, ui_coord_t avail_h, ui_coord_t* w,
                                  ui_coord_t* h) {
    const Resolved& rs = style_resolve(obj, UI_PART_MAIN);
    auto flow = ui_flex_flow_t(rs.num(UI_STYLE_FLEX_FLOW));
    if (flow != UI_FLEX_FLOW_NONE) {
        flex_content_size(obj, flow, avail_w, avail_h, w, h);
        return;
    }
    *w = *h = 0;
    for (ui_obj_t* child : obj->children) {
        if (child->flags & UI_OBJ_FLAG_HIDDEN) continue;
        ui_coord_t cw, ch;
        measure(child, avail_w, avail_h, -1, -1, &cw, &ch);
        const Resolved& crs = style_resolve(child, UI_PART_MAIN);
        auto align = ui_align_t(crs.num(UI_STYLE_ALIGN));
        bool left = align == UI_ALIGN_DEFAULT || align == UI_ALIGN_TOP_LEFT || align == UI_ALIGN_BOTTOM_LEFT ||
                    align == UI_ALIGN_LEFT_MID;
        bool top = align == UI_ALIGN_DEFAULT || align == UI_ALIGN_TOP_LEFT || align == UI_ALIGN_TOP_MID ||
                   align == UI_ALIGN_TOP_RIGHT;
        if (align >= UI_ALIGN_OUT_TOP_LEFT) continue;
        *w = std::max(*w, cw + (left ? crs.num(UI_STYLE_X) : 0));
        *h = std::max(*h, ch + (top ? crs.num(UI_STYLE_Y) : 0));
    }
}

void measure(ui_obj_t* obj, ui_coord_t parent_cw, ui_coord_t parent_ch, ui_coord_t forced_w, ui_coord_t forced_h,
             ui_coord_t* out_w, ui_coord_t* out_h) {
    const Resolved& rs = style_resolve(obj, UI_PART_MAIN);
    ui_coord_t pad_h = rs.num(UI_STYLE_PAD_LEFT) + rs.num(UI_STYLE_PAD_RIGHT);
    ui_coord_t pad_v = rs.num(UI_STYLE_PAD_TOP) + rs.num(UI_STYLE_PAD_BOTTOM);
    ui_coord_t max_w = rs.num(UI_STYLE_MAX_WIDTH);
    if (UI_COORD_IS_PCT(max_w)) max_w = resolve_len(max_w, parent_cw);
    ui_coord_t w = forced_w >= 0 ? forced_w : resolve_len(rs.num(UI_STYLE_WIDTH), parent_cw);
    ui_coord_t h = forced_h >= 0 ? forced_h : resolve_len(rs.num(UI_STYLE_HEIGHT), parent_ch);
    if (w >= 0) w = std::min(w, max_w);
    if (w < 0 || h < 0) {
        ui_coord_t avail_w = w >= 0 ? w - pad_h : (max_w < kCoordMax ? max_w - pad_h : kCoordMax);
        ui_coord_t cw = 0, ch = 0;
        if (!class_content_size(obj, avail_w, &cw, &ch))
            children_content_size(obj, w >= 0 ? w - pad_h : -1, h >= 0 ? h - pad_v : -1, &cw, &ch);
        if (w < 0) w = std::min(cw + pad_h, max_w);
        if (h < 0) h = ch + pad_v;
    }
    *out_w = std::max(w, 0);
    *out_h = std::max(h, 0);
}

static void align_child(ui_obj_t* parent, const ui_area_t& content, ui_coord_t w, ui_coord_t h, const Resolved& crs,
                        ui_coord_t* x, ui_coord_t* y) {
    ui_coord_t cw = area_w(content), ch = area_h(content);
    const ui_area_t& box = parent->coords;
    ui_coord_t bw = area_w(box), bh = area_h(box);
    ui_coord_t ox = crs.num(UI_STYLE_X), oy = crs.num(UI_STYLE_Y);
    ui_coord_t ax = 0, ay = 0;
    bool outside = false;
    switch (ui_align_t(crs.num(UI_STYLE_ALIGN))) {
        case UI_ALIGN_DEFAULT:
        case UI_ALIGN_TOP_LEFT: break;
        case UI_ALIGN_TOP_MID: ax = (cw - w) / 2; break;
        case UI_ALIGN_TOP_RIGHT: ax = cw - w; break;
        case UI_ALIGN_BOTTOM_LEFT: ay = ch - h; break;
        case UI_ALIGN_BOTTOM_MID: ax = (cw - w) / 2; ay = ch - h; break;
        case UI_ALIGN_BOTTOM_RIGHT: ax = cw - w; ay = ch - h; break;
        case UI_ALIGN_LEFT_MID: ay = (ch - h) / 2; break;
        case UI_ALIGN_RIGHT_MID: ax = cw - w; ay = (ch - h) / 2; break;
        case UI_ALIGN_CENTER: ax = (cw - w) / 2; ay = (ch - h) / 2; break;
        // Outside alignments touch the parent's outer box.
        case UI_ALIGN_OUT_TOP_LEFT: outside = true; ay = -h; break;
        case UI_ALIGN_OUT_TOP_MID: outside = true; ax = (bw - w) / 2; ay = -h; break;
        case UI_ALIGN_OUT_TOP_RIGHT: outside = true; ax = bw - w; ay = -h; break;
        case UI_ALIGN_OUT_BOTTOM_LEFT: outside = true; ay = bh; break;
        case UI_ALIGN_OUT_BOTTOM_MID: outside = true; ax = (bw - w) / 2; ay = bh; break;
        case UI_ALIGN_OUT_BOTTOM_RIGHT: outside = true; ax = bw - w; ay = bh; break;
        case UI_ALIGN_OUT_LEFT_TOP: outside = true; ax = -w; break;
        case UI_ALIGN_OUT_LEFT_MID: outside = true; ax = -w; ay = (bh - h) / 2; break;
        case UI_ALIGN_OUT_LEFT_BOTTOM: outside = true; ax = -w; ay = bh - h; break;
        case UI_ALIGN_OUT_RIGHT_TOP: outside = true; ax = bw; break;
        case UI_ALIGN_OUT_RIGHT_MID: outside = true; ax = bw; ay = (bh - h) / 2; break;
        case UI_ALIGN_OUT_RIGHT_BOTTOM: outside = true; ax = bw; ay = bh - h; break;
    }
    if (outside) {
        *x = box.x1 + ax + ox;
        *y = box.y1 + ay + oy;
    } else {
        *x = content.x1 + ax + ox;
        *y = content.y1 + ay + oy;
    }
}

void place(ui_obj_t* obj, ui_coord_t x, ui_coord_t y, ui_coord_t w, ui_coord_t h) {
    const Resolved& rs = style_resolve(obj, UI_PART_MAIN);
    x += rs.num(UI_STYLE_TRANSLATE_X);
    y += rs.num(UI_STYLE_TRANSLATE_Y);
    ui_area_t next{x, y, x + w - 1, y + h - 1};
    ui_area_t& cur = obj->coords;
    if (memcmp(&cur, &next, sizeof next) != 0) {
        bool size_changed = area_w(cur) != w || area_h(cur) != h;
        ui_obj_invalidate(obj);
        cur = next;
        ui_obj_invalidate(obj);
        if (size_changed) obj_send(obj, UI_EVENT_SIZE_CHANGED, nullptr);
    }
    // The content box, shifted by the scroll position.
    ui_area_t content{x + rs.num(UI_STYLE_PAD_LEFT) - obj->scroll_x, y + rs.num(UI_STYLE_PAD_TOP) - obj->scroll_y,
                      x + w - 1 - rs.num(UI_STYLE_PAD_RIGHT) - obj->scroll_x,
                      y + h - 1 - rs.num(UI_STYLE_PAD_BOTTOM) - obj->scroll_y};
    auto flow = ui_flex_flow_t(rs.num(UI_STYLE_FLEX_FLOW));
    if (flow != UI_FLEX_FLOW_NONE) flex_place(obj, flow, content);
    for (ui_obj_t* child : obj->children) {
        if (child->flags & UI_OBJ_FLAG_HIDDEN) continue;
        if (flow != UI_FLEX_FLOW_NONE && layout_takes_part(child)) continue;
        ui_coord_t cw, ch, cx, cy;
        measure(child, area_w(content), area_h(content), -1, -1, &cw, &ch);
        align_child(obj, content, cw, ch, style_resolve(child, UI_PART_MAIN), &cx, &cy);
        place(child, cx, cy, cw, ch);
    }
}

void layout_update_display(ui_display_t* disp) {
    // Size-change handlers may change styles again; a few passes settle them.
    for (int pass = 0; pass < 4 && disp->layout_dirty; pass++) {
        disp->layout_dirty = false;
        for (ui_obj_t* root : {disp->layer_bottom, disp->screen, disp->layer_top, disp->layer_sys}) {
            if (!root) continue;
            ui_coord_t w, h;
            measure(root, disp->width, disp->height, -1, -1, &w, &h);
            const Resolved& rs = style_resolve(root, UI_PART_MAIN);
            place(root, rs.num(UI_STYLE_X), rs.num(UI_STYLE_Y), w, h);
        }
    }
}

}  // namespace ui

extern "C" {

void ui_obj_set_pos(ui_obj_t* obj, ui_coord_t x, ui_coord_t y) {
    ui_obj_set_style_x(obj, x, UI_PART_MAIN);
    ui_obj_set_style_y(obj, y, UI_PART_MAIN);
}
void ui_obj_set_x(ui_obj_t* obj, ui_coord_t x) { ui_obj_set_style_x(obj, x, UI_PART_MAIN); }
void ui_obj_set_y(ui_obj_t* obj, ui_coord_t y) { ui_obj_set_style_y(obj, y, UI_PART_MAIN); }
void ui_obj_set_size(ui_obj_t* obj, ui_coord_t w, ui_coord_t h) {
    ui_obj_set_style_width(obj, w, UI_PART_MAIN);
    ui_obj_set_style_height(obj, h, UI_PART_MAIN);
}
void ui_obj_set_width(ui_obj_t* obj, ui_coord_t w) { ui_obj_set_style_width(obj, w, UI_PART_MAIN); }
void ui_obj_set_height(ui_obj_t* obj, ui_coord_t h) { ui_obj_set_style_height(obj, h, UI_PART_MAIN); }
void ui_obj_set_align(ui_obj_t* obj, ui_align_t align) { ui_obj_set_style_align(obj, align, UI_PART_MAIN); }
void ui_obj_align(ui_obj_t* obj, ui_align_t align, ui_coord_t x, ui_coord_t y) {
    ui_obj_set_style_align(obj, align, UI_PART_MAIN);
    ui_obj_set_pos(obj, x, y);
}
void ui_obj_center(ui_obj_t* obj) { ui_obj_align(obj, UI_ALIGN_CENTER, 0, 0); }

void ui_obj_update_layout(ui_obj_t* obj) {
    if (obj->disp) layout_update_display(obj->disp);
}

ui_coord_t ui_obj_get_x(ui_obj_t* obj) {
    ui_obj_update_layout(obj);
    return obj->parent ? obj->coords.x1 - obj->parent->coords.x1 : obj->coords.x1;
}
ui_coord_t ui_obj_get_y(ui_obj_t* obj) {
    ui_obj_update_layout(obj);
    return obj->parent ? obj->coords.y1 - obj->parent->coords.y1 : obj->coords.y1;
}
ui_coord_t ui_obj_get_width(ui_obj_t* obj) {
    ui_obj_update_layout(obj);
    return area_w(obj->coords);
}
ui_coord_t ui_obj_get_height(ui_obj_t* obj) {
    ui_obj_update_layout(obj);
    return area_h(obj->coords);
}
ui_coord_t ui_obj_get_content_width(ui_obj_t* obj) {
    const Resolved& rs = style_resolve(obj, UI_PART_MAIN);
    return ui_obj_get_width(obj) - rs.num(UI_STYLE_PAD_LEFT) - rs.num(UI_STYLE_PAD_RIGHT);
}
ui_coord_t ui_obj_get_content_height(ui_obj_t* obj) {
    const Resolved& rs = style_resolve(obj, UI_PART_MAIN);
    return ui_obj_get_height(obj) - rs.num(UI_STYLE_PAD_TOP) - rs.num(UI_STYLE_PAD_BOTTOM);
}
void ui_obj_get_coords(ui_obj_t* obj, ui_area_t* area) {
    ui_obj_update_layout(obj);
    *area = obj->coords;
}

}  // extern "C"
