// The software renderer's drawing context and primitives.
#pragma once

#include "internal.h"

// Where and how drawing goes: the target buffer, the clip area, the accumulated opacity and
// blend mode of the object being drawn, and an optional rounded clip from a parent.
struct ui_draw_ctx_t {
    uint8_t* buf = nullptr;
    ui_coord_t buf_w = 0, buf_h = 0;
    ui_color_format_t cf = UI_COLOR_FORMAT_RGB888;
    ui_area_t clip{};
    ui_opa_t opa = UI_OPA_COVER;
    ui_blend_mode_t blend = UI_BLEND_NORMAL;
    bool has_round_clip = false;
    ui_area_t round_area{};
    ui_coord_t round_radius = 0;
};

namespace ui {

using DrawCtx = ui_draw_ctx_t;

inline uint8_t mix8(uint32_t fg, uint32_t bg, uint32_t opa) {
    return uint8_t((fg * opa + bg * (255 - opa) + 127) / 255);
}
inline uint32_t opa_mul(uint32_t a, uint32_t b) {
    return (a * b + 127) / 255;
}
// Grey level of a colour (as ui_color_luminance), inline for per-pixel use.
inline uint8_t luminance(ui_color_t c) {
    return uint8_t((c.red * 77u + c.green * 150u + c.blue * 29u) >> 8);
}

// True when (x, y) lies inside the rounded rectangle (no anti-aliasing).
bool round_rect_contains(const ui_area_t& area, ui_coord_t radius, ui_coord_t x, ui_coord_t y);
// The x range [*x1, *x2] of row y inside a rounded rectangle; false when the row is outside.
bool round_rect_row_span(const ui_area_t& area, ui_coord_t radius, ui_coord_t y, ui_coord_t* x1, ui_coord_t* x2);

// blend.cpp: writes pixels honouring clip, rounded clip, opacity and blend mode.
void blend_pixel(const DrawCtx& ctx, ui_coord_t x, ui_coord_t y, ui_color_t color, ui_opa_t opa);
void blend_fill(const DrawCtx& ctx, const ui_area_t& area, ui_color_t color, ui_opa_t opa);
// One row of pixels: colours in RGB888 order (b, g, r) with per-pixel alpha (NULL: opaque).
void blend_row(const DrawCtx& ctx, ui_coord_t x, ui_coord_t y, ui_coord_t len, const ui_color_t* colors,
               const uint8_t* alphas, ui_opa_t opa);

// A one-bit glyph bitmap (rows of w bits padded to bytes, MSB first) at (x, y) in one colour.
void blend_glyph(const DrawCtx& ctx, ui_coord_t x, ui_coord_t y, ui_coord_t w, ui_coord_t h, const uint8_t* bits,
                 ui_color_t color, ui_opa_t opa);

// draw_rect.cpp
struct RectDsc {
    ui_color_t bg_color{};
    ui_opa_t bg_opa = 0;
    ui_color_t grad_color{};
    ui_grad_dir_t grad_dir = UI_GRAD_NONE;
    ui_coord_t radius = 0;
    ui_color_t border_color{};
    ui_opa_t border_opa = UI_OPA_COVER;
    ui_coord_t border_width = 0;
};
void draw_rect(const DrawCtx& ctx, const ui_area_t& area, const RectDsc& dsc);

// draw_text.cpp
struct TextLine {
    uint32_t start, end; // byte range
    ui_coord_t width;
};
// Lines of a text; one line is kept inline, more spill to the heap (kept for reuse).
class TextLines {
public:
    TextLines() = default;
    TextLines(const TextLines&) = delete;
    TextLines& operator=(const TextLines&) = delete;
    ~TextLines() { delete[] heap_; }
    void clear() { n_ = 0; }
    void push_back(const TextLine& l);
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    TextLine& operator[](size_t i) { return data()[i]; }
    const TextLine& operator[](size_t i) const { return data()[i]; }
    TextLine* begin() { return data(); }
    TextLine* end() { return data() + n_; }
    const TextLine* begin() const { return data(); }
    const TextLine* end() const { return data() + n_; }

private:
    TextLine* data() { return heap_ ? heap_ : &first_; }
    const TextLine* data() const { return heap_ ? heap_ : &first_; }
    TextLine first_{};
    TextLine* heap_ = nullptr;
    uint32_t n_ = 0, cap_ = 1;
};
struct TextDsc {
    const ui_font_t* font = nullptr;
    ui_color_t color{};
    ui_opa_t opa = UI_OPA_COVER;
    ui_coord_t line_space = 0;
    ui_coord_t letter_space = 0;
    ui_text_align_t align = UI_TEXT_ALIGN_AUTO;
    bool recolor = false;
    bool dots = false; // end a line that does not fit with "..."
};
// Breaks text into lines no wider than max_w (kCoordMax: only at newlines).
void text_layout(const char* text, const TextDsc& dsc, ui_coord_t max_w, TextLines& lines);
void text_size(const TextLines& lines, const TextDsc& dsc, ui_coord_t* w, ui_coord_t* h);
void draw_text(const DrawCtx& ctx, const ui_area_t& area, const char* text, const TextLines& lines, const TextDsc& dsc);
uint32_t utf8_next(const char* s, uint32_t* i);
// The glyph drawn for a codepoint: its own, else the font's visible replacement box.
const ui_glyph_t* glyph_or_fallback(const ui_font_t* font, uint32_t cp);

// draw_image.cpp: a view of pixel data in one of the directly drawable formats.
struct ImageView {
    ui_color_format_t cf = UI_COLOR_FORMAT_UNKNOWN;
    ui_coord_t w = 0, h = 0;
    uint32_t stride = 0;
    const uint8_t* data = nullptr;
};
struct ImageDrawDsc {
    uint32_t scale_x = 256, scale_y = 256;
    ui_coord_t pivot_x = 0, pivot_y = 0;
    ui_opa_t opa = UI_OPA_COVER;
    ui_color_t recolor{};
    ui_opa_t recolor_opa = 0;
};
// Draws the image with its top-left corner at (area.x1, area.y1) before scaling about the pivot.
void draw_image(const DrawCtx& ctx, const ui_area_t& area, const ImageView& img, const ImageDrawDsc& dsc);
bool image_view_directly_drawable(ui_color_format_t cf);

} // namespace ui
