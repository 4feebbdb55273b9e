// Canvas class: shows a caller buffer and draws into it (pixels, fills, queued rectangles and
// lines rendered through a drawing layer).
#include "draw.h"
#include "widget_data.h"

using namespace ui;

namespace {

// Returns the CanvasData stored in the object's class data for ui_canvas_class; only
// ui_canvas_set_buffer tests the result for null.
CanvasData* data_of(ui_obj_t* obj) {
    return static_cast<CanvasData*>(ui_obj_class_data(obj, &ui_canvas_class));
}

// Rows are packed w pixels wide with no padding. For example, in RGB888 with w = 10, pixel (2, 1)
// starts (1*10 + 2)*3 = 36 bytes in.
uint8_t* pixel(CanvasData* d, ui_coord_t x, ui_coord_t y) {
    return d->buf + (size_t(y) * d->w + x) * ui_color_format_bytes(d->cf);
}

// Ignores a missing buffer, coordinates outside w×h and zero opacity, so queued shapes may stick
// out of the canvas. Formats other than the three handled here are left unchanged.
void write_px(CanvasData* d, ui_coord_t x, ui_coord_t y, ui_color_t c, ui_opa_t opa) {
    if(!d->buf || x < 0 || y < 0 || x >= d->w || y >= d->h || !opa) return;
    uint8_t* p = pixel(d, x, y);
    switch(d->cf) {
    case UI_COLOR_FORMAT_RGB888:
        // RGB888 bytes are stored blue, green, red. mix8 rounds (fg*opa + bg*(255-opa))/255; for
        // example, fg 255 over bg 0 at opa 128 gives 128.
        p[0] = mix8(c.blue, p[0], opa);
        p[1] = mix8(c.green, p[1], opa);
        p[2] = mix8(c.red, p[2], opa);
        break;
    // Grey buffers take the colour's luminance, blended the same way.
    case UI_COLOR_FORMAT_L8: p[0] = mix8(ui_color_luminance(c), p[0], opa); break;
    case UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: {
        // Source over, premultiplied.
        uint32_t inv = 255 - opa;
        p[0] = uint8_t(opa_mul(c.blue, opa) + opa_mul(p[0], inv));
        p[1] = uint8_t(opa_mul(c.green, opa) + opa_mul(p[1], inv));
        p[2] = uint8_t(opa_mul(c.red, opa) + opa_mul(p[2], inv));
        // Alpha climbs toward 255. A clear pixel painted at opa 128 gets 128; painting it again at
        // 128 gives 128 + opa_mul(128, 127) = 128 + 64 = 192.
        p[3] = uint8_t(opa + opa_mul(p[3], inv));
        break;
    }
    default: break;
    }
}

// One queued command. is_rect chooses whether rect and area or line carry the data; the other
// member stays value-initialised.
struct Shape {
    bool is_rect;
    ui_draw_rect_dsc_t rect;
    ui_area_t area;
    ui_draw_line_dsc_t line;
};

} // namespace

// Commands are kept in the order they were queued; ui_canvas_layer_finish draws them in that order
// and frees the layer.
struct ui_canvas_layer_t {
    ui_obj_t* canvas;
    std::vector<Shape> shapes;
};

// The canvas reports its buffer size as its content size, so UI_SIZE_CONTENT makes the object as
// large as the buffer.
bool canvas_content_size(ui_obj_t* obj, ui_coord_t, ui_coord_t* w, ui_coord_t* h) {
    CanvasData* d = data_of(obj);
    *w = d->w;
    *h = d->h;
    return true;
}

// Draws the buffer as a packed image at the object's coordinates, using the style's image opacity
// and recolour; nothing is drawn until a buffer is set.
void draw_canvas(ui_obj_t* obj, ui_draw_ctx_t* ctx) {
    CanvasData* d = data_of(obj);
    if(!d->buf) return;
    ImageView v;
    v.cf = d->cf;
    v.w = d->w;
    v.h = d->h;
    v.stride = uint32_t(d->w) * ui_color_format_bytes(d->cf);
    v.data = d->buf;
    const DrawCache& c = style_cache(obj);
    ImageDrawDsc dsc;
    dsc.opa = c.image_opa;
    dsc.recolor = c.image_recolor;
    dsc.recolor_opa = c.image_recolor_opa;
    draw_image(*ctx, obj->coords, v, dsc);
}

const ui_class_t ui_canvas_class = {
    &ui_obj_class, "canvas", sizeof(CanvasData), UI_SIZE_CONTENT,     UI_SIZE_CONTENT, nullptr,
    nullptr,       nullptr,  draw_canvas,        canvas_content_size,
};

extern "C" {

ui_obj_t* ui_canvas_create(ui_obj_t* parent) {
    return ui_obj_class_create(&ui_canvas_class, parent);
}

// Any other format is rejected and the previous buffer stays. The size is invalidated because the
// content size follows w and h.
void ui_canvas_set_buffer(ui_obj_t* canvas, uint8_t* buf, ui_coord_t w, ui_coord_t h, ui_color_format_t cf) {
    CanvasData* d = data_of(canvas);
    if(!d) return;
    if(cf != UI_COLOR_FORMAT_RGB888 && cf != UI_COLOR_FORMAT_L8 && cf != UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED) return;
    *d = CanvasData{buf, w, h, cf};
    ui_obj_invalidate_size(canvas);
}

uint8_t* ui_canvas_get_buffer(ui_obj_t* canvas) {
    return data_of(canvas)->buf;
}

void ui_canvas_set_px(ui_obj_t* canvas, ui_coord_t x, ui_coord_t y, ui_color_t color, ui_opa_t opa) {
    write_px(data_of(canvas), x, y, color, opa);
    // The whole canvas is invalidated, even when the pixel was clipped or opa was zero.
    ui_obj_invalidate(canvas);
}

// Returns the stored bytes as they are, and black outside the buffer; an L8 grey byte fills all
// three channels.
ui_color_t ui_canvas_get_px(ui_obj_t* canvas, ui_coord_t x, ui_coord_t y) {
    CanvasData* d = data_of(canvas);
    if(!d->buf || x < 0 || y < 0 || x >= d->w || y >= d->h) return ui_color_t{0, 0, 0};
    const uint8_t* p = pixel(d, x, y);
    if(d->cf == UI_COLOR_FORMAT_L8) return ui_color_t{p[0], p[0], p[0]};
    return ui_color_t{p[0], p[1], p[2]};
}

// Blends rather than overwrites, so an opa below cover keeps part of the old content.
void ui_canvas_fill_bg(ui_obj_t* canvas, ui_color_t color, ui_opa_t opa) {
    CanvasData* d = data_of(canvas);
    for(ui_coord_t y = 0; y < d->h; y++)
        for(ui_coord_t x = 0; x < d->w; x++) write_px(d, x, y, color, opa);
    ui_obj_invalidate(canvas);
}

void ui_draw_rect_dsc_init(ui_draw_rect_dsc_t* dsc) {
    *dsc = ui_draw_rect_dsc_t{ui_color_hex(0xFFFFFF), UI_OPA_COVER, ui_color_hex(0xFFFFFF), UI_OPA_COVER, 0};
}

void ui_draw_line_dsc_init(ui_draw_line_dsc_t* dsc) {
    *dsc = ui_draw_line_dsc_t{0, 0, 0, 0, ui_color_hex(0xFFFFFF), UI_OPA_COVER, 1};
}

// The caller owns the layer until ui_canvas_layer_finish deletes it, and must not use it after
// that.
ui_canvas_layer_t* ui_canvas_layer_begin(ui_obj_t* canvas) {
    return new ui_canvas_layer_t{canvas, {}};
}

void ui_canvas_draw_rect(ui_canvas_layer_t* layer, const ui_draw_rect_dsc_t* dsc, const ui_area_t* area) {
    // Descriptor and area are copied, so the caller's structs may end before finish.
    layer->shapes.push_back(Shape{true, *dsc, *area, {}});
}

void ui_canvas_draw_line(ui_canvas_layer_t* layer, const ui_draw_line_dsc_t* dsc) {
    layer->shapes.push_back(Shape{false, {}, {}, *dsc});
}

void ui_canvas_layer_finish(ui_canvas_layer_t* layer) {
    CanvasData* d = data_of(layer->canvas);
    for(const Shape& s : layer->shapes) {
        if(s.is_rect) {
            const ui_area_t& a = s.area;
            ui_coord_t bw = s.rect.border_width;
            // Area bounds are inclusive on both ends.
            for(ui_coord_t y = a.y1; y <= a.y2; y++)
                for(ui_coord_t x = a.x1; x <= a.x2; x++) {
                    // A pixel belongs to the border when it is within bw of any edge. For x 0..9
                    // with bw 2, columns 0, 1, 8 and 9 are border and 2..7 are fill.
                    bool border = bw > 0 && (x < a.x1 + bw || x > a.x2 - bw || y < a.y1 + bw || y > a.y2 - bw);
                    if(border)
                        write_px(d, x, y, s.rect.border_color, s.rect.border_opa);
                    else
                        write_px(d, x, y, s.rect.bg_color, s.rect.bg_opa);
                }
        } else {
            // Bresenham; wider lines stamp a square of the line width at each step.
            const ui_draw_line_dsc_t& l = s.line;
            ui_coord_t x = l.x1, y = l.y1;
            // dy is kept negative for the all-octant form: a step moves x when 2*err >= dy and
            // moves y when 2*err <= dx, and does both on a diagonal.
            ui_coord_t dx = std::abs(l.x2 - l.x1), dy = -std::abs(l.y2 - l.y1);
            ui_coord_t sx = l.x1 < l.x2 ? 1 : -1, sy = l.y1 < l.y2 ? 1 : -1, err = dx + dy;
            // Width 0 counts as 1. Even widths reach one pixel further on the positive side; width
            // 4 gives half 1 and offsets -1..2.
            ui_coord_t half = (std::max<ui_coord_t>(l.width, 1) - 1) / 2;
            while(true) {
                for(ui_coord_t oy = -half; oy < std::max<ui_coord_t>(l.width, 1) - half; oy++)
                    for(ui_coord_t ox = -half; ox < std::max<ui_coord_t>(l.width, 1) - half; ox++)
                        write_px(d, x + ox, y + oy, l.color, l.opa);
                // The loop stops exactly at the end point; a zero-length line stamps only once.
                if(x == l.x2 && y == l.y2) break;
                ui_coord_t e2 = 2 * err;
                if(e2 >= dy) {
                    err += dy;
                    x += sx;
                }
                if(e2 <= dx) {
                    err += dx;
                    y += sy;
                }
            }
        }
    }
    ui_obj_invalidate(layer->canvas);
    delete layer;
}

} // extern "C"
