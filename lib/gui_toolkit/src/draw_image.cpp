// Image drawing: nearest-neighbour scaling about a pivot, opacity, recolour, per-pixel alpha.
#include "draw.h"

namespace ui {

namespace {

// The widest row drawn at once; the per-row index, colour and alpha buffers are sized by it.
constexpr ui_coord_t kMaxRow = 1024;

// Floors for positive b: floor_div(-1, 2) = -1, where C++'s / would give 0. This keeps columns
// left of the pivot mapping correctly.
inline ui_coord_t floor_div(int64_t a, int64_t b) {
    return ui_coord_t(a >= 0 ? a / b : -((-a + b - 1) / b));
}

// Converts the samples of one source row into colours and alphas.
bool fetch_row(const ImageView& img, const uint8_t* row, const ui_coord_t* sx, ui_coord_t n, ui_color_t recolor,
               ui_color_t* colors, uint8_t* alphas) {
    switch(img.cf) {
    case UI_COLOR_FORMAT_RGB888:
        // RGB888 bytes copy straight into ui_color_t, whose first three bytes are blue, green,
        // red.
        for(ui_coord_t i = 0; i < n; i++) memcpy(&colors[i], row + sx[i] * 3, 3);
        return false;
    case UI_COLOR_FORMAT_XRGB8888:
        for(ui_coord_t i = 0; i < n; i++) memcpy(&colors[i], row + sx[i] * 4, 3);
        return false;
    case UI_COLOR_FORMAT_ARGB8888:
        for(ui_coord_t i = 0; i < n; i++) {
            const uint8_t* p = row + sx[i] * 4;
            memcpy(&colors[i], p, 3);
            alphas[i] = p[3];
        }
        return true;
    case UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
        for(ui_coord_t i = 0; i < n; i++) {
            const uint8_t* p = row + sx[i] * 4;
            uint32_t a = p[3];
            alphas[i] = uint8_t(a);
            if(a == 0) {
                // Fully transparent pixels carry no colour, so black is used; this also avoids
                // dividing by zero.
                colors[i] = ui_color_t{0, 0, 0};
            } else {
                // Undoes premultiplication, clamped to 255; for example, a stored 64 at alpha 128
                // gives 64*255/128 = 127.
                colors[i] = ui_color_t{uint8_t(std::min<uint32_t>(255u, p[0] * 255u / a)),
                                       uint8_t(std::min<uint32_t>(255u, p[1] * 255u / a)),
                                       uint8_t(std::min<uint32_t>(255u, p[2] * 255u / a))};
            }
        }
        return true;
    case UI_COLOR_FORMAT_L8:
        for(ui_coord_t i = 0; i < n; i++) {
            uint8_t v = row[sx[i]];
            colors[i] = ui_color_t{v, v, v};
        }
        return false;
    case UI_COLOR_FORMAT_A8:
        for(ui_coord_t i = 0; i < n; i++) {
            // A8 is a mask painted in the recolour colour.
            colors[i] = recolor;
            alphas[i] = row[sx[i]];
        }
        return true;
    default: return false;
    }
}

} // namespace

bool image_view_directly_drawable(ui_color_format_t cf) {
    switch(cf) {
    case UI_COLOR_FORMAT_RGB888:
    case UI_COLOR_FORMAT_XRGB8888:
    case UI_COLOR_FORMAT_ARGB8888:
    case UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
    case UI_COLOR_FORMAT_L8:
    case UI_COLOR_FORMAT_A8: return true;
    default: return false;
    }
}

void draw_image(const DrawCtx& ctx, const ui_area_t& area, const ImageView& img, const ImageDrawDsc& dsc) {
    // Draws nothing for missing data, an empty image or a zero scale; a scale of 256 means 1:1.
    if(!img.data || img.w <= 0 || img.h <= 0 || !dsc.scale_x || !dsc.scale_y) return;
    const int64_t sxs = dsc.scale_x, sys = dsc.scale_y;
    const ui_coord_t px = dsc.pivot_x, py = dsc.pivot_y;
    // Where the scaled picture lands.
    ui_area_t dest{area.x1 + px - ui_coord_t(px * sxs / 256), area.y1 + py - ui_coord_t(py * sys / 256),
                   area.x1 + px + ui_coord_t((img.w - px) * sxs / 256) - 1,
                   area.y1 + py + ui_coord_t((img.h - py) * sys / 256) - 1};
    ui_area_t vis;
    if(!area_intersect(vis, dest, ctx.clip)) return;
    ui_coord_t n = std::min(area_w(vis), kMaxRow);
    ui_coord_t sx[kMaxRow];
    const ui_coord_t sx0 = vis.x1 - area.x1;
    // The direct index path is used only for 1:1 horizontal scale with the visible run inside the
    // image; otherwise each column goes through the scaled mapping.
    const bool unscaled = sxs == 256 && sx0 >= 0 && sx0 + n <= img.w;
    if(unscaled) {
        for(ui_coord_t i = 0; i < n; i++) sx[i] = sx0 + i;
    } else {
        for(ui_coord_t i = 0; i < n; i++) {
            ui_coord_t dx = vis.x1 + i - area.x1 - px;
            // Inverse mapping: the offset from the pivot times 256/scale, floored, plus the pivot.
            // In the example above, dest x -50 gives dx -100, which maps to -50, so sx is 0.
            sx[i] = std::clamp<ui_coord_t>(px + floor_div(int64_t(dx) * 256, sxs), 0, img.w - 1);
        }
    }
    // A8 already uses the recolour colour as its fill, so recolour does not apply again.
    const bool recolor = dsc.recolor_opa > 0 && img.cf != UI_COLOR_FORMAT_A8;
    // Only with normal blending, a combined opacity of 255, no rounded clip and no recolour may
    // the fast paths skip per-pixel blending.
    const bool plain =
        ctx.blend == UI_BLEND_NORMAL && opa_mul(dsc.opa, ctx.opa) == 255 && !ctx.has_round_clip && !recolor;
    ui_color_t colors[kMaxRow];
    uint8_t alphas[kMaxRow];
    for(ui_coord_t y = vis.y1; y <= vis.y2; y++) {
        // Rows use the same inverse mapping as columns, clamped into the image.
        ui_coord_t sy = sys == 256 ? y - area.y1 : py + floor_div(int64_t(y - area.y1 - py) * 256, sys);
        sy = std::clamp<ui_coord_t>(sy, 0, img.h - 1);
        const uint8_t* row = img.data + size_t(sy) * img.stride;
        // Fast paths: a plain copy of an unscaled row in the display's own format.
        if(plain && unscaled && img.cf == UI_COLOR_FORMAT_RGB888) {
            // The source bytes are passed as colours in place, with no copy.
            blend_row(ctx, vis.x1, y, n, reinterpret_cast<const ui_color_t*>(row + sx[0] * 3), nullptr, 255);
            continue;
        }
        if(plain && unscaled && img.cf == UI_COLOR_FORMAT_L8 && ctx.cf == UI_COLOR_FORMAT_L8) {
            // Copies L8 to L8 straight into the target, whose rows are buf_w bytes long.
            memcpy(ctx.buf + size_t(y) * ctx.buf_w + vis.x1, row + sx[0], size_t(n));
            continue;
        }
        bool has_alpha = fetch_row(img, row, sx, n, dsc.recolor, colors, alphas);
        if(recolor) {
            // Full recolour replaces the colours, while a partial one mixes at recolor_opa; the
            // alphas still come from the image.
            if(dsc.recolor_opa == UI_OPA_COVER)
                std::fill(colors, colors + n, dsc.recolor);
            else
                for(ui_coord_t i = 0; i < n; i++) colors[i] = ui_color_mix(dsc.recolor, colors[i], dsc.recolor_opa);
        }
        // Alphas are passed only when the format carries them.
        blend_row(ctx, vis.x1, y, n, colors, has_alpha ? alphas : nullptr, dsc.opa);
    }
}

} // namespace ui
