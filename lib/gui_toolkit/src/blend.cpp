// Pixel blending into RGB888 (blue, green, red) and L8 buffers with normal, additive and
// multiply modes, honouring the clip area and a parent's rounded clip.
#include "draw.h"

namespace ui {

namespace {

// Additive adds the scaled source and saturates, e.g. dst 200 + src 100 at opa 255 gives 255;
// multiply mixes the product of source and destination towards the destination by opa; normal
// mixes source over destination.
inline uint8_t blend_channel(ui_blend_mode_t mode, uint32_t src, uint32_t dst, uint32_t opa) {
    switch(mode) {
    case UI_BLEND_ADDITIVE: {
        uint32_t v = dst + opa_mul(src, opa);
        return uint8_t(v > 255 ? 255 : v);
    }
    case UI_BLEND_MULTIPLY: return mix8(opa_mul(src, dst), dst, opa);
    default: return opa == 255 ? uint8_t(src) : mix8(src, dst, opa);
    }
}

// L8 buffers take the single grey byte; every other format is written as three bytes in blue,
// green, red order.
inline void put(const DrawCtx& ctx, uint8_t* p, ui_color_t c, uint8_t grey, uint32_t opa) {
    if(ctx.cf == UI_COLOR_FORMAT_L8) {
        p[0] = blend_channel(ctx.blend, grey, p[0], opa);
    } else {
        p[0] = blend_channel(ctx.blend, c.blue, p[0], opa);
        p[1] = blend_channel(ctx.blend, c.green, p[1], opa);
        p[2] = blend_channel(ctx.blend, c.red, p[2], opa);
    }
}

// Any format other than L8 is treated as 3-byte RGB888.
inline uint32_t bpp(const DrawCtx& ctx) {
    return ctx.cf == UI_COLOR_FORMAT_L8 ? 1 : 3;
}

// One colour over a run of pixels; the per-mode loops keep the work per pixel small since
// translucent overlays cover whole screens.
// Per-byte operands for 16 pixels in a row, so the span loops run over plain bytes (and the
// compiler can use vector instructions).
struct FillPattern {
    // 16 pixels: 16 bytes for L8, 48 for RGB888; 48 is a multiple of 3, so each chunk starts on a
    // blue byte and the pattern stays in step with the channels.
    size_t period;
    uint8_t add[48]; // additive: what each byte gains
    // At most 255 × 255 + 127 = 65152, so it fits in 16 bits.
    uint16_t fg[48]; // normal: foreground part of the mix, rounding included
    uint32_t inv;    // normal: weight of what is below
};

// Only needed for translucent or non-normal fills; the opaque path writes the colour directly.
void fill_pattern(const DrawCtx& ctx, ui_color_t c, uint8_t grey, uint32_t opa, FillPattern& f) {
    const bool l8 = ctx.cf == UI_COLOR_FORMAT_L8;
    const uint8_t chan[3] = {l8 ? grey : c.blue, c.green, c.red};
    f.period = l8 ? 16 : 48;
    f.inv = 255 - opa;
    for(size_t i = 0; i < f.period; i++) {
        uint8_t v = l8 ? chan[0] : chan[i % 3];
        f.add[i] = uint8_t(opa_mul(v, opa));
        f.fg[i] = uint16_t(v * opa + 127);
    }
}

void fill_span(const DrawCtx& ctx, const FillPattern& f, uint8_t* p, ui_coord_t n, ui_color_t c, uint8_t grey,
               uint32_t opa) {
    const bool l8 = ctx.cf == UI_COLOR_FORMAT_L8;
    const size_t bytes = size_t(n) * (l8 ? 1 : 3);
    // L8 has one byte per pixel, so a single addend is used; a wrapped sum is smaller than the old
    // byte and becomes 255, e.g. 250 + 10 wraps to 4 and is saturated.
    if(ctx.blend == UI_BLEND_ADDITIVE && l8) {
        const uint8_t add = f.add[0];
        for(size_t i = 0; i < bytes; i++) {
            uint8_t v = uint8_t(p[i] + add);
            p[i] = v < p[i] ? 255 : v;
        }
        return;
    }
    if(ctx.blend == UI_BLEND_ADDITIVE) {
        // Chunks begin at multiples of the period so k indexes the pattern at the right channel;
        // the last chunk may be shorter.
        for(size_t i = 0; i < bytes; i += f.period) {
            const size_t m = std::min(f.period, bytes - i);
            uint8_t* q = p + i;
            for(size_t k = 0; k < m; k++) {
                uint8_t v = uint8_t(q[k] + f.add[k]);
                q[k] = v < q[k] ? 255 : v;
            }
        }
        return;
    }
    if(ctx.blend == UI_BLEND_NORMAL) {
        // (fg × opa + bg × (255 − opa) + 127) / 255 with the foreground part computed once.
        for(size_t i = 0; i < bytes; i += f.period) {
            const size_t m = std::min(f.period, bytes - i);
            uint8_t* q = p + i;
            // E.g. channel 200, opa 128, below 50: fg = 25727, inv = 127, (25727 + 6350) / 255 =
            // 125.
            for(size_t k = 0; k < m; k++) q[k] = uint8_t((uint32_t(f.fg[k]) + q[k] * f.inv) / 255);
        }
        return;
    }
    // Multiply has no precomputed pattern and goes pixel by pixel.
    const uint32_t step = l8 ? 1 : 3;
    for(ui_coord_t i = 0; i < n; i++, p += step) put(ctx, p, c, grey, opa);
}

} // namespace

// Gives the inclusive x range of row y inside a rounded rectangle; the radius is capped at half
// the smaller side, and false means the row is outside the area or its span is empty.
bool round_rect_row_span(const ui_area_t& area, ui_coord_t radius, ui_coord_t y, ui_coord_t* x1, ui_coord_t* x2) {
    if(y < area.y1 || y > area.y2) return false;
    ui_coord_t r = std::min({radius, area_w(area) / 2, area_h(area) / 2});
    ui_coord_t inset = 0;
    if(r > 0) {
        // Distance into the corner band, measured from the corner circle's centre row.
        ui_coord_t dy = 0;
        if(y < area.y1 + r)
            dy = area.y1 + r - y;
        else if(y > area.y2 - r)
            dy = y - (area.y2 - r);
        if(dy > 0) {
            // Pixel centres inside the circle of radius r around the corner centre.
            int32_t rr = r * r;
            // Compared in doubled units so pixel centres (half offsets) stay integers; e.g. r = 4
            // on the top row: dy = 4, yy = 49, dx reaches 2 (1 + 49 and 9 + 49 ≤ 64, 25 + 49 >
            // 64), so the inset is 2.
            int32_t yy = (2 * dy - 1) * (2 * dy - 1);
            ui_coord_t dx = 0;
            while(dx < r && (2 * dx + 1) * (2 * dx + 1) + yy <= 4 * rr) dx++;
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

// Clips to the rectangle and any rounded clip, then scales the opacity by the context's opacity
// before writing one pixel.
void blend_pixel(const DrawCtx& ctx, ui_coord_t x, ui_coord_t y, ui_color_t color, ui_opa_t opa) {
    if(x < ctx.clip.x1 || x > ctx.clip.x2 || y < ctx.clip.y1 || y > ctx.clip.y2) return;
    if(ctx.has_round_clip && !round_rect_contains(ctx.round_area, ctx.round_radius, x, y)) return;
    uint32_t o = opa_mul(opa, ctx.opa);
    if(!o) return;
    uint8_t* p = ctx.buf + (size_t(y) * ctx.buf_w + x) * bpp(ctx);
    put(ctx, p, color, ui_color_luminance(color), o);
}

void blend_fill(const DrawCtx& ctx, const ui_area_t& area, ui_color_t color, ui_opa_t opa) {
    ui_area_t a;
    if(!area_intersect(a, area, ctx.clip)) return;
    uint32_t o = opa_mul(opa, ctx.opa);
    if(!o) return;
    const uint32_t step = bpp(ctx);
    const uint8_t grey = ui_color_luminance(color);
    FillPattern pattern{};
    // Only normal blending at full combined opacity may overwrite; additive at 255 still has to
    // add to what is below.
    const bool opaque = o == 255 && ctx.blend == UI_BLEND_NORMAL;
    if(!opaque) fill_pattern(ctx, color, grey, o, pattern);
    for(ui_coord_t y = a.y1; y <= a.y2; y++) {
        ui_coord_t x1 = a.x1, x2 = a.x2;
        if(ctx.has_round_clip) {
            ui_coord_t r1, r2;
            // Rows outside the rounded clip are skipped whole; the span is narrowed to the corner
            // curve otherwise.
            if(!round_rect_row_span(ctx.round_area, ctx.round_radius, y, &r1, &r2)) continue;
            x1 = std::max(x1, r1);
            x2 = std::min(x2, r2);
            if(x1 > x2) continue;
        }
        uint8_t* p = ctx.buf + (size_t(y) * ctx.buf_w + x1) * step;
        ui_coord_t n = x2 - x1 + 1;
        if(opaque) {
            if(step == 1) {
                memset(p, grey, size_t(n));
            } else {
                for(ui_coord_t i = 0; i < n; i++, p += 3) {
                    p[0] = color.blue;
                    p[1] = color.green;
                    p[2] = color.red;
                }
            }
            continue;
        }
        fill_span(ctx, pattern, p, n, color, grey, o);
    }
}

// Glyph bits are one bit per pixel, rows of (w + 7) / 8 bytes, the first column in each byte's top
// bit.
void blend_glyph(const DrawCtx& ctx, ui_coord_t x, ui_coord_t y, ui_coord_t w, ui_coord_t h, const uint8_t* bits,
                 ui_color_t color, ui_opa_t opa) {
    ui_area_t vis;
    if(!area_intersect(vis, ui_area_t{x, y, x + w - 1, y + h - 1}, ctx.clip)) return;
    const uint32_t o = opa_mul(opa, ctx.opa);
    if(!o) return;
    const uint32_t row_bytes = (uint32_t(w) + 7u) / 8u;
    const uint32_t step = bpp(ctx);
    const uint8_t grey = ui_color_luminance(color);
    const bool plain = o == 255 && ctx.blend == UI_BLEND_NORMAL;
    if(plain && row_bytes == 1 && !ctx.has_round_clip) {
        // The usual case: glyphs up to 8 pixels wide, opaque, no rounded clip.
        const int shift = vis.x1 - x;
        // The visible width here is 1–8 columns, so the shift stays in range; e.g. a glyph at x 10
        // clipped at 12 has shift 2, and 6 visible columns keep the top 6 bits.
        const uint32_t mask = ~0u << (32 - (vis.x2 - vis.x1 + 1));
        const size_t line = size_t(ctx.buf_w) * step;
        uint8_t* base = ctx.buf + (size_t(vis.y1) * ctx.buf_w + vis.x1) * step;
        // One byte per glyph row, starting at the first visible row.
        const uint8_t* row = bits + (vis.y1 - y);
        for(ui_coord_t py = vis.y1; py <= vis.y2; py++, base += line) {
            uint32_t ink = ((uint32_t(*row++) << 24) << shift) & mask;
            while(ink) {
                // The shift put vis.x1 in the top bit, so the leading-zero count is the column
                // offset from base; each found bit is cleared until the word is empty.
                const int k = __builtin_clz(ink);
                ink ^= 0x80000000u >> k;
                if(step == 1) {
                    base[k] = grey;
                } else {
                    uint8_t* p = base + k * 3;
                    p[0] = color.blue;
                    p[1] = color.green;
                    p[2] = color.red;
                }
            }
        }
        return;
    }
    for(ui_coord_t py = vis.y1; py <= vis.y2; py++) {
        ui_coord_t x1 = vis.x1, x2 = vis.x2;
        if(ctx.has_round_clip) {
            ui_coord_t r1, r2;
            if(!round_rect_row_span(ctx.round_area, ctx.round_radius, py, &r1, &r2)) continue;
            x1 = std::max(x1, r1);
            x2 = std::min(x2, r2);
            if(x1 > x2) continue;
        }
        const uint8_t* row = bits + uint32_t(py - y) * row_bytes;
        uint8_t* line = ctx.buf + size_t(py) * ctx.buf_w * step;
        // The row's ink as one word, first column in the top bit; glyphs wider than 32 pixels
        // go through it 32 columns at a time.
        for(ui_coord_t cx0 = x1 - x; cx0 <= x2 - x; cx0 += 32) {
            uint32_t ink;
            if(row_bytes == 1) {
                ink = (uint32_t(row[0]) << 24) << cx0;
            } else {
                uint64_t word = 0;
                // Up to 5 bytes are packed into the top of a 64-bit word, so after shifting by cx0
                // mod 8 the upper 32 bits hold the 32 columns starting at cx0.
                for(uint32_t b = uint32_t(cx0) / 8; b < row_bytes && b < uint32_t(cx0) / 8 + 5; b++)
                    word |= uint64_t(row[b]) << (56 - 8 * (b - uint32_t(cx0) / 8));
                ink = uint32_t((word << (cx0 & 7)) >> 32);
            }
            const ui_coord_t n = std::min<ui_coord_t>(32, x2 - x - cx0 + 1);
            // Drops columns beyond the clipped right edge x2.
            if(n < 32) ink &= ~0u << (32 - n);
            while(ink) {
                const int k = __builtin_clz(ink);
                ink &= ~(0x80000000u >> k);
                uint8_t* p = line + size_t(x + cx0 + k) * step;
                if(!plain) {
                    put(ctx, p, color, grey, o);
                } else if(step == 1) {
                    *p = grey;
                } else {
                    p[0] = color.blue;
                    p[1] = color.green;
                    p[2] = color.red;
                }
            }
        }
    }
}

// colors (and alphas when not null) hold len entries starting at column x; clipping moves the
// start of both arrays by the same amount.
void blend_row(const DrawCtx& ctx, ui_coord_t x, ui_coord_t y, ui_coord_t len, const ui_color_t* colors,
               const uint8_t* alphas, ui_opa_t opa) {
    if(y < ctx.clip.y1 || y > ctx.clip.y2) return;
    ui_coord_t x1 = std::max(x, ctx.clip.x1), x2 = std::min(x + len - 1, ctx.clip.x2);
    if(ctx.has_round_clip) {
        ui_coord_t r1, r2;
        if(!round_rect_row_span(ctx.round_area, ctx.round_radius, y, &r1, &r2)) return;
        x1 = std::max(x1, r1);
        x2 = std::min(x2, r2);
    }
    if(x1 > x2) return;
    uint32_t o = opa_mul(opa, ctx.opa);
    if(!o) return;
    const uint32_t step = bpp(ctx);
    uint8_t* p = ctx.buf + (size_t(y) * ctx.buf_w + x1) * step;
    const ui_color_t* c = colors + (x1 - x);
    const uint8_t* a = alphas ? alphas + (x1 - x) : nullptr;
    ui_coord_t n = x2 - x1 + 1;
    // The straight copy relies on ui_color_t laying out the same blue, green, red bytes as the
    // buffer.
    if(!a && o == 255 && ctx.blend == UI_BLEND_NORMAL) {
        if(step == 3) {
            memcpy(p, c, size_t(n) * 3);
        } else {
            for(ui_coord_t i = 0; i < n; i++) p[i] = ui_color_luminance(c[i]);
        }
        return;
    }
    // L8 with normal blending skips put and works on grey bytes directly.
    if(ctx.blend == UI_BLEND_NORMAL && step == 1) {
        if(a && o == 255) {
            // Icons: mostly fully transparent or fully opaque pixels.
            for(ui_coord_t i = 0; i < n; i++) {
                const uint32_t ai = a[i];
                if(!ai) continue;
                // Pixels with alpha 0 are skipped and alpha 255 pixels are written without mixing.
                const uint8_t l = luminance(c[i]);
                p[i] = ai == 255 ? l : mix8(l, p[i], ai);
            }
            return;
        }
        for(ui_coord_t i = 0; i < n; i++) {
            uint32_t po = a ? opa_mul(a[i], o) : o;
            if(po) p[i] = po == 255 ? luminance(c[i]) : mix8(luminance(c[i]), p[i], po);
        }
        return;
    }
    // Remaining cases: additive, multiply, or RGB with per-pixel alpha or reduced opacity; for RGB
    // the grey argument is 0 because put does not read it.
    for(ui_coord_t i = 0; i < n; i++, p += step) {
        uint32_t po = a ? opa_mul(a[i], o) : o;
        if(po) put(ctx, p, c[i], step == 1 ? luminance(c[i]) : 0, po);
    }
}

} // namespace ui
