// Pixel blending into RGB888 (blue, green, red) and L8 buffers with normal, additive and
// multiply modes, honouring the clip area and a parent's rounded clip.
#include "draw.h"

namespace ui {

namespace {

inline uint8_t blend_channel(ui_blend_mode_t mode, uint32_t src, uint32_t dst, uint32_t opa) {
    switch (mode) {
        case UI_BLEND_ADDITIVE: {
            uint32_t v = dst + opa_mul(src, opa);
            return uint8_t(v > 255 ? 255 : v);
        }
        case UI_BLEND_MULTIPLY: return mix8(opa_mul(src, dst), dst, opa);
        default: return opa == 255 ? uint8_t(src) : mix8(src, dst, opa);
    }
}

inline void put(const DrawCtx& ctx, uint8_t* p, ui_color_t c, uint8_t grey, uint32_t opa) {
    if (ctx.cf == UI_COLOR_FORMAT_L8) {
        p[0] = blend_channel(ctx.blend, grey, p[0], opa);
    } else {
        p[0] = blend_channel(ctx.blend, c.blue, p[0], opa);
        p[1] = blend_channel(ctx.blend, c.green, p[1], opa);
        p[2] = blend_channel(ctx.blend, c.red, p[2], opa);
    }
}

inline uint32_t bpp(const DrawCtx& ctx) { return ctx.cf == UI_COLOR_FORMAT_L8 ? 1 : 3; }

// One colour over a run of pixels; the per-mode loops keep the work per pixel small since
// translucent overlays cover whole screens.
void fill_span(const DrawCtx& ctx, uint8_t* p, ui_coord_t n, ui_color_t c, uint8_t grey, uint32_t opa) {
    const bool l8 = ctx.cf == UI_COLOR_FORMAT_L8;
    const size_t bytes = size_t(n) * (l8 ? 1 : 3);
    if (ctx.blend == UI_BLEND_ADDITIVE) {
        const uint8_t add[3] = {uint8_t(opa_mul(l8 ? grey : c.blue, opa)), uint8_t(opa_mul(c.green, opa)),
                                uint8_t(opa_mul(c.red, opa))};
        if (l8) {
            for (size_t i = 0; i < bytes; i++) p[i] = uint8_t(std::min(255, p[i] + add[0]));
        } else {
            for (size_t i = 0; i < bytes; i += 3)
                for (int k = 0; k < 3; k++) p[i + k] = uint8_t(std::min(255, p[i + k] + add[k]));
        }
        return;
    }
    if (ctx.blend == UI_BLEND_NORMAL) {
        // (fg × opa + bg × (255 − opa) + 127) / 255 with the foreground part computed once.
        const uint32_t inv = 255 - opa;
        const uint32_t fg[3] = {(l8 ? grey : c.blue) * opa + 127, c.green * opa + 127, c.red * opa + 127};
        if (l8) {
            for (size_t i = 0; i < bytes; i++) p[i] = uint8_t((fg[0] + p[i] * inv) / 255);
        } else {
            for (size_t i = 0; i < bytes; i += 3)
                for (int k = 0; k < 3; k++) p[i + k] = uint8_t((fg[k] + p[i + k] * inv) / 255);
        }
        return;
    }
    const uint32_t step = l8 ? 1 : 3;
    for (ui_coord_t i = 0; i < n; i++, p += step) put(ctx, p, c, grey, opa);
}

}  // namespace

bool round_rect_row_span(const ui_area_t& area, ui_coord_t radius, ui_coord_t y, ui_coord_t* x1, ui_coord_t* x2) {
    if (y < area.y1 || y > area.y2) return false;
    ui_coord_t r = std::min({radius, area_w(area) / 2, area_h(area) / 2});
    ui_coord_t inset = 0;
    if (r > 0) {
        // Distance into the corner band, measured from the corner circle's centre row.
        ui_coord_t dy = 0;
        if (y < area.y1 + r)
            dy = area.y1 + r - y;
        else if (y > area.y2 - r)
            dy = y - (area.y2 - r);
        if (dy > 0) {
            // Pixel centres inside the circle of radius r around the corner centre.
            int32_t rr = r * r;
            int32_t yy = (2 * dy - 1) * (2 * dy - 1);
            ui_coord_t dx = 0;
            while (dx < r && (2 * dx + 1) * (2 * dx + 1) + yy <= 4 * rr) dx++;
            inset = r - dx;
        }
    }
    *x1 = area.x1 + inset;
    *x2 = area.x2 - inset;
    return *x1 <= *x2;
}

bool round_rect_contains(const ui_area_t& area, ui_coord_t radius, ui_coord_t x, ui_coord_t y) {
    ui_coord_t x1, x2;
    return round_rect_row_span(area, radius, y, &x1, &x2) && x >= x1 && x <= x2;
}

void blend_pixel(const DrawCtx& ctx, ui_coord_t x, ui_coord_t y, ui_color_t color, ui_opa_t opa) {
    if (x < ctx.clip.x1 || x > ctx.clip.x2 || y < ctx.clip.y1 || y > ctx.clip.y2) return;
    if (ctx.has_round_clip && !round_rect_contains(ctx.round_area, ctx.round_radius, x, y)) return;
    uint32_t o = opa_mul(opa, ctx.opa);
    if (!o) return;
    uint8_t* p = ctx.buf + (size_t(y) * ctx.buf_w + x) * bpp(ctx);
    put(ctx, p, color, ui_color_luminance(color), o);
}

void blend_fill(const DrawCtx& ctx, const ui_area_t& area, ui_color_t color, ui_opa_t opa) {
    ui_area_t a;
    if (!area_intersect(a, area, ctx.clip)) return;
    uint32_t o = opa_mul(opa, ctx.opa);
    if (!o) return;
    const uint32_t step = bpp(ctx);
    const uint8_t grey = ui_color_luminance(color);
    for (ui_coord_t y = a.y1; y <= a.y2; y++) {
        ui_coord_t x1 = a.x1, x2 = a.x2;
        if (ctx.has_round_clip) {
            ui_coord_t r1, r2;
            if (!round_rect_row_span(ctx.round_area, ctx.round_radius, y, &r1, &r2)) continue;
            x1 = std::max(x1, r1);
            x2 = std::min(x2, r2);
            if (x1 > x2) continue;
        }
        uint8_t* p = ctx.buf + (size_t(y) * ctx.buf_w + x1) * step;
        ui_coord_t n = x2 - x1 + 1;
        if (o == 255 && ctx.blend == UI_BLEND_NORMAL) {
            if (step == 1) {
                memset(p, grey, size_t(n));
            } else {
                for (ui_coord_t i = 0; i < n; i++, p += 3) {
                    p[0] = color.blue;
                    p[1] = color.green;
                    p[2] = color.red;
                }
            }
            continue;
        }
        fill_span(ctx, p, n, color, grey, o);
    }
}

void blend_glyph(const DrawCtx& ctx, ui_coord_t x, ui_coord_t y, ui_coord_t w, ui_coord_t h, const uint8_t* bits,
                 ui_color_t color, ui_opa_t opa) {
    ui_area_t vis;
    if (!area_intersect(vis, ui_area_t{x, y, x + w - 1, y + h - 1}, ctx.clip)) return;
    const uint32_t o = opa_mul(opa, ctx.opa);
    if (!o) return;
    const uint32_t row_bytes = (uint32_t(w) + 7u) / 8u;
    const uint32_t step = bpp(ctx);
    const uint8_t grey = ui_color_luminance(color);
    const bool plain = o == 255 && ctx.blend == UI_BLEND_NORMAL;
    for (ui_coord_t py = vis.y1; py <= vis.y2; py++) {
        ui_coord_t x1 = vis.x1, x2 = vis.x2;
        if (ctx.has_round_clip) {
            ui_coord_t r1, r2;
            if (!round_rect_row_span(ctx.round_area, ctx.round_radius, py, &r1, &r2)) continue;
            x1 = std::max(x1, r1);
            x2 = std::min(x2, r2);
        }
        const uint8_t* row = bits + uint32_t(py - y) * row_bytes;
        uint8_t* p = ctx.buf + (size_t(py) * ctx.buf_w + x1) * step;
        for (ui_coord_t px = x1; px <= x2; px++, p += step) {
            const uint32_t cx = uint32_t(px - x);
            if (!(row[cx >> 3] & (0x80u >> (cx & 7)))) continue;
            if (!plain) {
                put(ctx, p, color, grey, o);
            } else if (step == 1) {
                *p = grey;
            } else {
                p[0] = color.blue;
                p[1] = color.green;
                p[2] = color.red;
            }
        }
    }
}

void blend_row(const DrawCtx& ctx, ui_coord_t x, ui_coord_t y, ui_coord_t len, const ui_color_t* colors,
               const uint8_t* alphas, ui_opa_t opa) {
    if (y < ctx.clip.y1 || y > ctx.clip.y2) return;
    ui_coord_t x1 = std::max(x, ctx.clip.x1), x2 = std::min(x + len - 1, ctx.clip.x2);
    if (ctx.has_round_clip) {
        ui_coord_t r1, r2;
        if (!round_rect_row_span(ctx.round_area, ctx.round_radius, y, &r1, &r2)) return;
        x1 = std::max(x1, r1);
        x2 = std::min(x2, r2);
    }
    if (x1 > x2) return;
    uint32_t o = opa_mul(opa, ctx.opa);
    if (!o) return;
    const uint32_t step = bpp(ctx);
    uint8_t* p = ctx.buf + (size_t(y) * ctx.buf_w + x1) * step;
    const ui_color_t* c = colors + (x1 - x);
    const uint8_t* a = alphas ? alphas + (x1 - x) : nullptr;
    ui_coord_t n = x2 - x1 + 1;
    if (!a && o == 255 && ctx.blend == UI_BLEND_NORMAL) {
        if (step == 3) {
            memcpy(p, c, size_t(n) * 3);
        } else {
            for (ui_coord_t i = 0; i < n; i++) p[i] = ui_color_luminance(c[i]);
        }
        return;
    }
    for (ui_coord_t i = 0; i < n; i++, p += step) {
        uint32_t po = a ? opa_mul(a[i], o) : o;
        if (po) put(ctx, p, c[i], step == 1 ? ui_color_luminance(c[i]) : 0, po);
    }
}

}  // namespace ui
