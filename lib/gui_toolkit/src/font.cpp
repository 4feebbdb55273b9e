// Font look-up by name and glyph look-up by codepoint.
#include "internal.h"

extern "C" {

// Finds a built-in font by exact name with a linear scan; a null or unknown name gives nullptr.
const ui_font_t* ui_font_get(const char* name) {
    static const ui_font_t* const fonts[] = {
        &ui_font_tiny_6,
        &ui_font_tiny5_8,
        &ui_font_cubic_12,
        &ui_font_ark_numerals_regular_10,
        &ui_font_ark_numerals_condensed_10,
        &ui_font_ark_numerals_small_10,
        &ui_font_somybmp_7,
    };
    if(!name) return nullptr;
    for(const ui_font_t* f : fonts)
        if(strcmp(f->name, name) == 0) return f;
    return nullptr;
}

const ui_glyph_t* ui_font_get_glyph(const ui_font_t* font, uint32_t codepoint) {
    // Printable ASCII comes first and without gaps in every built-in font.
    if(codepoint >= 32 && codepoint < 127 && font->glyph_count > codepoint - 32 &&
       font->glyphs[codepoint - 32].codepoint == codepoint)
        return &font->glyphs[codepoint - 32];
    // Otherwise a lower-bound binary search, which needs the glyph table sorted by codepoint;
    // after it, lo is the first entry not below the codepoint, which only matches when equal.
    uint32_t lo = 0, hi = font->glyph_count;
    while(lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if(font->glyphs[mid].codepoint < codepoint)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < font->glyph_count && font->glyphs[lo].codepoint == codepoint ? &font->glyphs[lo] : nullptr;
}

} // extern "C"
