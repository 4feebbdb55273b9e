// Drawing for classes that paint themselves (class draw callbacks and the draw events): the
// context carries the target buffer, the clip area, the accumulated opacity and blend mode.
#pragma once

#include "ui_font.h"
#include "ui_widgets.h"

#ifdef __cplusplus
extern "C" {
#endif

ui_draw_ctx_t* ui_event_get_draw_ctx(const ui_event_t* e);
void ui_draw_ctx_get_clip(const ui_draw_ctx_t* ctx, ui_area_t* clip);
void ui_draw_fill(ui_draw_ctx_t* ctx, const ui_area_t* area, ui_color_t color, ui_opa_t opa);
// Background and border of a rectangle with rounded corners.
void ui_draw_box(ui_draw_ctx_t* ctx, const ui_area_t* area, const ui_draw_rect_dsc_t* dsc, ui_coord_t radius);
// One line of text (no wrapping) in `area`, aligned within it and clipped to it.
void ui_draw_text(ui_draw_ctx_t* ctx, const ui_area_t* area, const char* text, const ui_font_t* font, ui_color_t color,
                  ui_opa_t opa, ui_text_align_t align);
// An in-memory image with its top-left corner at (x, y), unscaled.
void ui_draw_image(ui_draw_ctx_t* ctx, ui_coord_t x, ui_coord_t y, const ui_image_dsc_t* dsc, ui_opa_t opa);

#ifdef __cplusplus
}
#endif
