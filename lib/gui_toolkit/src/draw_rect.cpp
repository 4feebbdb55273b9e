// Rectangles: background (plain or horizontal gradient), rounded corners, border.
#include "draw.h"

namespace ui {

void draw_rect(const DrawCtx& ctx, const ui_area_t& area, const RectDsc& dsc) {
    ui_area_t vis;
    // Nothing is drawn when the rectangle lies wholly outside the clip; vis, the clipped part,
    // bounds the rows walked by both loops below.
    if(!area_intersect(vis, area, ctx.clip)) return;
    ui_coord_t w = area_w(area);
    // A square background with no gradient takes one fill of the whole, unclipped area; rounded or
    // gradient backgrounds are drawn row by row.
    bool plain = dsc.radius <= 0 && dsc.grad_dir == UI_GRAD_NONE;
    if(dsc.bg_opa && plain) {
        blend_fill(ctx, area, dsc.bg_color, dsc.bg_opa);
    } else if(dsc.bg_opa) {
        const bool grad = dsc.grad_dir == UI_GRAD_HOR;
        constexpr ui_coord_t kChunk = 128;
        ui_color_t colors[kChunk];
        for(ui_coord_t y = vis.y1; y <= vis.y2; y++) {
            ui_coord_t x1, x2;
            // round_rect_row_span gives the row's horizontal extent inside the rounded outline;
            // rows it reports as empty are skipped.
            if(!round_rect_row_span(area, dsc.radius, y, &x1, &x2)) continue;
            if(!grad) {
                blend_fill(ctx, ui_area_t{x1, y, x2, y}, dsc.bg_color, dsc.bg_opa);
                continue;
            }
            // Only the gradient path clamps the span to vis, so colours are computed just for
            // visible columns.
            x1 = std::max(x1, vis.x1);
            x2 = std::min(x2, vis.x2);
            // The colour of column i goes from the main to the gradient colour across the box.
            for(ui_coord_t x = x1; x <= x2; x += kChunk) {
                // n never exceeds kChunk, so the colors buffer cannot overflow; a 300-pixel span
                // goes out as rows of 128, 128 and 44.
                ui_coord_t n = std::min(kChunk, x2 - x + 1);
                for(ui_coord_t k = 0; k < n; k++) {
                    ui_coord_t i = x + k - area.x1;
                    // The ratio falls from 255 at the left edge to 0 at the right edge of the
                    // whole area; with w = 5, column i = 2 gives 255 - 510 / 4 = 128. A
                    // one-pixel-wide box would divide by zero, so it gets 255.
                    uint8_t ratio = w > 1 ? uint8_t(255 - i * 255 / (w - 1)) : 255;
                    colors[k] = ui_color_mix(dsc.bg_color, dsc.grad_color, ratio);
                }
                blend_row(ctx, x, y, n, colors, nullptr, dsc.bg_opa);
            }
        }
    }
    if(dsc.border_width > 0 && dsc.border_opa) {
        ui_coord_t bw = dsc.border_width;
        // The inner box is the area shrunk by the border width on every side; its radius shrinks
        // by the same amount but not below 0, so radius 10 with a 3-pixel border gives 7.
        ui_area_t inner{area.x1 + bw, area.y1 + bw, area.x2 - bw, area.y2 - bw};
        ui_coord_t inner_r = std::max<ui_coord_t>(dsc.radius - bw, 0);
        for(ui_coord_t y = vis.y1; y <= vis.y2; y++) {
            ui_coord_t x1, x2;
            if(!round_rect_row_span(area, dsc.radius, y, &x1, &x2)) continue;
            ui_coord_t i1, i2;
            // When the inner box is empty (a border at least half the box) or this row lies above
            // or below the inner outline, the whole outer span is border; otherwise only the two
            // pieces left and right of the inner span are.
            if(inner.x1 > inner.x2 || inner.y1 > inner.y2 || !round_rect_row_span(inner, inner_r, y, &i1, &i2)) {
                blend_fill(ctx, ui_area_t{x1, y, x2, y}, dsc.border_color, dsc.border_opa);
            } else {
                blend_fill(ctx, ui_area_t{x1, y, i1 - 1, y}, dsc.border_color, dsc.border_opa);
                blend_fill(ctx, ui_area_t{i2 + 1, y, x2, y}, dsc.border_color, dsc.border_opa);
            }
        }
    }
}

} // namespace ui
