// Text: UTF-8 decoding, inline recolour commands, line breaking and glyph drawing.
#include "draw.h"

namespace ui {

namespace {

// Returns -1 for any character that is not a hex digit, which is how recolor_command rejects a "#"
// that does not start a colour.
int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A recolour command at text[i]: "#RRGGBB " opens a coloured run, a lone "#" closes it.
// Returns the length of the command (0 when text[i] is not one).
uint32_t recolor_command(const char* text, uint32_t i, bool in_run, ui_color_t* color) {
    if(text[i] != '#') return 0;
    // Inside a run any "#" closes it and is one byte long; the six-digit check only applies when
    // opening a run.
    if(in_run) return 1;
    // The check stops at the first non-digit, so a string ending before six digits is never read
    // past its terminator.
    for(int k = 1; k <= 6; k++)
        if(hex_digit(text[i + k]) < 0) return 0;
    uint32_t rgb = 0;
    for(int k = 1; k <= 6; k++) rgb = rgb << 4 | uint32_t(hex_digit(text[i + k]));
    *color = ui_color_hex(rgb);
    // One space after the colour belongs to the command: "#FF0000 red" skips 8 bytes, "#FF0000red"
    // skips 7.
    return text[i + 7] == ' ' ? 8 : 7;
}

// A codepoint with no glyph and no fallback counts as zero width but still adds the letter
// spacing.
ui_coord_t glyph_advance(const ui_font_t* font, uint32_t cp, ui_coord_t letter_space) {
    const ui_glyph_t* g = glyph_or_fallback(font, cp);
    return (g ? g->advance : 0) + letter_space;
}

} // namespace

void TextLines::push_back(const TextLine& l) {
    // Grows by doubling: the n_ lines are copied into a new block, the previous heap block is
    // freed, and the new one adopted before the push.
    if(n_ == cap_) {
        uint32_t cap = cap_ * 2;
        auto* h = new TextLine[cap];
        std::copy(data(), data() + n_, h);
        delete[] heap_;
        heap_ = h;
        cap_ = cap;
    }
    data()[n_++] = l;
}

// Tries the codepoint itself, then U+FFFD, then '?'; the result is still null when the font has
// none of them.
const ui_glyph_t* glyph_or_fallback(const ui_font_t* font, uint32_t cp) {
    if(const ui_glyph_t* g = ui_font_get_glyph(font, cp)) return g;
    if(const ui_glyph_t* g = ui_font_get_glyph(font, 0xFFFD)) return g;
    return ui_font_get_glyph(font, '?');
}

// Decodes one codepoint at s[*i] and moves *i past the bytes used; "é" as C3 A9 gives (0x03 << 6)
// | 0x29 = 0xE9.
uint32_t utf8_next(const char* s, uint32_t* i) {
    auto c = uint8_t(s[*i]);
    if(c < 0x80) {
        (*i)++;
        return c;
    }
    // Lead bytes 110xxxxx, 1110xxxx and 11110xxx start 2, 3 and 4-byte sequences; any other byte
    // of 0x80 or more, such as a stray continuation byte, is returned as a codepoint of its own
    // value.
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : len == 4 ? c & 0x07 : c;
    (*i)++;
    for(int k = 1; k < len; k++) {
        auto cc = uint8_t(s[*i]);
        // A bad continuation byte, including the terminating NUL, yields U+FFFD and leaves *i on
        // that byte, so it is read again as the next character.
        if((cc & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (cc & 0x3F);
        (*i)++;
    }
    return cp;
}

// Fills lines with byte ranges [start, end) of text and their pixel widths, breaking at each
// newline and wherever the next glyph would pass max_w, preferring the last space.
void text_layout(const char* text, const TextDsc& dsc, ui_coord_t max_w, TextLines& lines) {
    lines.clear();
    if(!text) return;
    uint32_t i = 0, line_start = 0;
    ui_coord_t width = 0;
    // Last break opportunity on the current line: the byte after a space and the width before it.
    uint32_t brk = 0;
    ui_coord_t brk_width = 0;
    bool in_run = false;
    ui_color_t dummy;
    while(true) {
        char c = text[i];
        if(c == '\0' || c == '\n') {
            // Each advance includes trailing letter spacing, so the last one is taken off the line
            // width; empty text still yields one line of width 0.
            lines.push_back({line_start, i, width > 0 ? width - dsc.letter_space : 0});
            if(c == '\0') break;
            i++;
            line_start = i;
            width = 0;
            brk = 0;
            continue;
        }
        if(dsc.recolor) {
            // Recolour commands take no width, so the colour they carry is thrown away here.
            uint32_t n = recolor_command(text, i, in_run, &dummy);
            if(n) {
                in_run = !in_run;
                i += n;
                continue;
            }
        }
        uint32_t next = i;
        uint32_t cp = utf8_next(text, &next);
        ui_coord_t adv = glyph_advance(dsc.font, cp, dsc.letter_space);
        // Only a line that already has content wraps, and never at a space: spaces may hang past
        // max_w, so a line never starts with the space that caused the wrap.
        if(width + adv - dsc.letter_space > max_w && width > 0 && cp != ' ') {
            if(brk > line_start) {
                // The space is one byte, so brk - 1 is its position and the line ends just before
                // it.
                lines.push_back({line_start, brk - 1, brk_width});
                line_start = brk;
                // Re-measure what follows the break.
                width -= brk_width + dsc.letter_space + glyph_advance(dsc.font, ' ', dsc.letter_space);
                brk = 0;
            } else {
                // No space to break at on this line: the word is split before the current
                // character.
                lines.push_back({line_start, i, width - dsc.letter_space});
                line_start = i;
                width = 0;
                brk = 0;
            }
        }
        if(cp == ' ') {
            brk = next;
            // A space at the very start of a line leaves brk_width at minus the letter spacing,
            // which the final clamp turns into 0.
            brk_width = width - dsc.letter_space;
        }
        width += adv;
        i = next;
    }
    for(auto& l : lines)
        if(l.width < 0) l.width = 0;
}

// Width is the widest line; height counts line spacing only between lines, so 3 lines of height 12
// with spacing 2 give 40.
void text_size(const TextLines& lines, const TextDsc& dsc, ui_coord_t* w, ui_coord_t* h) {
    *w = 0;
    for(const auto& l : lines) *w = std::max(*w, l.width);
    ui_coord_t n = ui_coord_t(lines.size());
    *h = n ? n * dsc.font->line_height + (n - 1) * dsc.line_space : 0;
}

// Expects lines made by text_layout for the same text and font; the recolour state carries over
// from one line to the next.
void draw_text(const DrawCtx& ctx, const ui_area_t& area, const char* text, const TextLines& lines,
               const TextDsc& dsc) {
    const ui_font_t* font = dsc.font;
    bool in_run = false;
    ui_color_t run_color = dsc.color;
    ui_coord_t y = area.y1;
    ui_coord_t aw = area_w(area);
    const ui_glyph_t* dot = dsc.dots ? glyph_or_fallback(font, '.') : nullptr;
    // Room kept for the three dots of an ellipsis, each one dot advance plus letter spacing.
    const ui_coord_t dots_w = dot ? 3 * (dot->advance + dsc.letter_space) : 0;
    for(const TextLine& line : lines) {
        // Lines outside the clip are still walked so that recolour commands in them keep the run
        // state right for later lines.
        const bool visible = y <= ctx.clip.y2 && y + font->line_height > ctx.clip.y1;
        // Only with dots enabled does an over-wide line get cut; cut lines ignore alignment and
        // start at the left edge.
        const bool cut = dot && line.width > aw;
        ui_coord_t x = area.x1;
        if(!cut) {
            if(dsc.align == UI_TEXT_ALIGN_CENTER)
                x += (aw - line.width) / 2;
            else if(dsc.align == UI_TEXT_ALIGN_RIGHT)
                x += aw - line.width;
        }
        const ui_coord_t limit = area.x1 + aw - dots_w; // where "..." starts on a cut line
        uint32_t i = line.start;
        while(i < line.end) {
            if(dsc.recolor) {
                ui_color_t c;
                uint32_t n = recolor_command(text, i, in_run, &c);
                if(n) {
                    if(!in_run) run_color = c;
                    in_run = !in_run;
                    i += n;
                    continue;
                }
            }
            uint32_t cp = utf8_next(text, &i);
            const ui_glyph_t* g = glyph_or_fallback(font, cp);
            // A character with no glyph at all is skipped and takes no room.
            if(!g) continue;
            // On a cut line, drawing stops at the first glyph that would pass the ellipsis start,
            // leaving the remainder of the line undrawn.
            if(cut && x + g->advance > limit) break;
            // A glyph is blended only when its line is visible, it has a bitmap, and its box
            // overlaps the clip horizontally.
            if(visible && g->box_w && x + g->ofs_x <= ctx.clip.x2 && x + g->ofs_x + g->box_w > ctx.clip.x1)
                blend_glyph(ctx, x + g->ofs_x, y + g->ofs_top, g->box_w, g->box_h, font->bitmap + g->bitmap_offset,
                            in_run ? run_color : dsc.color, dsc.opa);
            x += g->advance + dsc.letter_space;
        }
        if(cut && visible) {
            // The dots never start left of the area, even when no glyph fitted before them.
            x = std::max(x, area.x1);
            for(int k = 0; k < 3; k++) {
                if(dot->box_w)
                    blend_glyph(ctx, x + dot->ofs_x, y + dot->ofs_top, dot->box_w, dot->box_h,
                                font->bitmap + dot->bitmap_offset, dsc.color, dsc.opa);
                x += dot->advance + dsc.letter_space;
            }
        }
        // A newline inside a coloured run keeps the colour.
        y += font->line_height + dsc.line_space;
    }
}

} // namespace ui
