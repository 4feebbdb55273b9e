// Bitmap fonts: one bit per pixel glyphs, generated at build time from pixel fonts.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t codepoint;
    uint8_t advance;        // pen advance in pixels
    uint8_t box_w, box_h;   // size of the ink box
    int8_t ofs_x;           // ink box left edge relative to the pen
    int8_t ofs_top;         // ink box top edge relative to the line top
    uint32_t bitmap_offset; // rows of box_w bits, each row padded to whole bytes, MSB first
} ui_glyph_t;

typedef struct ui_font_t {
    const char* name;
    uint8_t line_height;
    uint8_t base_line;        // baseline distance from the line top
    const ui_glyph_t* glyphs; // sorted by codepoint
    uint32_t glyph_count;
    const uint8_t* bitmap;
} ui_font_t;

extern const ui_font_t ui_font_tiny_6;
extern const ui_font_t ui_font_tiny5_8;
extern const ui_font_t ui_font_cubic_12;
extern const ui_font_t ui_font_ark_numerals_regular_10;
extern const ui_font_t ui_font_ark_numerals_condensed_10;
extern const ui_font_t ui_font_ark_numerals_small_10;
extern const ui_font_t ui_font_somybmp_7;

// Looks a built-in font up by name; NULL when unknown.
const ui_font_t* ui_font_get(const char* name);
// The glyph of a codepoint, or NULL when the font has none.
const ui_glyph_t* ui_font_get_glyph(const ui_font_t* font, uint32_t codepoint);

#ifdef __cplusplus
}
#endif
