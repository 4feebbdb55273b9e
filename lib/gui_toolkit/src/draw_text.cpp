// Text: UTF-8 decoding, inline recolour commands, line breaking and glyph drawing.
#include "draw.h"

namespace ui {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A recolour command at text[i]: "#RRGGBB " opens a coloured run, a lone "#" closes it.
// Returns the length of the command (0 when text[i] is not one).
uint32_t recolor_command(const char* text, uint32_t i, bool in_run, ui_color_t* color) {
    if (text[i] != '#') return 0;
    if (in_run) return 1;
    for (int k = 1; k <= 6; k++)
        if (hex_digit(text[i + k]) < 0) return 0;
    uint32_t rgb = 0;
    for (int k = 1; k <= 6; k++) rgb = rgb << 4 | uint32_t(hex_digit(text[i + k]));
    *color = ui_color_hex(rgb);
    return text[i + 7] == ' ' ? 8 : 7;
}

ui_coord_t glyph_advance(const ui_font_t* font, uint32_t cp, ui_coord_t letter_space) {
    const ui_glyph_t* g = ui_font_get_glyph(font, cp);
    if (!g) g = ui_font_get_glyph(font, '?');
    return (g ? g->advance : 0) + letter_space;
}

}  // namespace

uint32_t utf8_next(const char* s, uint32_t* i) {
    auto c = uint8_t(s[*i]);
    if (c < 0x80) {
        (*i)++;
        return c;
    }
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : len == 4 ? c & 0x07 : c;
    (*i)++;
    for (int k = 1; k < len; k++) {
        auto cc = uint8_t(s[*i]);
        if ((cc & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (cc & 0x3F);
        (*i)++;
    }
    return cp;
}

void text_layout(const char* text, const TextDsc& dsc, ui_coord_t max_w, std::vector<TextLine>& lines) {
    lines.clear();
    if (!text) return;
    uint32_t i = 0, line_start = 0;
    ui_coord_t width = 0;
    // Last break opportunity on the current line: the byte after a space and the width before it.
    uint32_t brk = 0;
    ui_coord_t brk_width = 0;
    bool in_run = false;
    ui_color_t dummy;
    while (true) {
        char c = text[i];
        if (c == '\0' || c == '\n') {
            lines.push_back({line_start, i, width > 0 ? width - dsc.letter_space : 0});
            if (c == '\0') break;
            i++;
            line_start = i;
            width = 0;
            brk = 0;
            continue;
        }
        if (dsc.recolor) {
            uint32_t n = recolor_command(text, i, in_run, &dummy);
            if (n) {
                in_run = !in_run;
                i += n;
                continue;
            }
        }
        uint32_t next = i;
        uint32_t cp = utf8_next(text, &next);
        ui_coord_t adv = glyph_advance(dsc.font, cp, dsc.letter_space);
        if (width + adv - dsc.letter_space > max_w && width > 0 && cp != ' ') {
            if (brk > line_start) {
                lines.push_back({line_start, brk - 1, brk_width});
                line_start = brk;
                // Re-measure what follows the break.
                width -= brk_width + dsc.letter_space + glyph_advance(dsc.font, ' ', dsc.letter_space);
                brk = 0;
            } else {
                lines.push_back({line_start, i, width - dsc.letter_space});
                line_start = i;
                width = 0;
                brk = 0;
            }
        }
        if (cp == ' ') {
            brk = next;
            brk_width = width - dsc.letter_space;
        }
        width += adv;
        i = next;
    }
    for (auto& l : lines)
        if (l.width < 0) l.width = 0;
}

void text_size(const std::vector<TextLine>& lines, const TextDsc& dsc, ui_coord_t* w, ui_coord_t* h) {
    *w = 0;
    for (const auto& l : lines) *w = std::max(*w, l.width);
    ui_coord_t n = ui_coord_t(lines.size());
    *h = n ? n * dsc.font->line_height + (n - 1) * dsc.line_space : 0;
}

void draw_text(const DrawCtx& ctx, const ui_area_t& area, const char* text, const std::vector<TextLine>& lines,
               const TextDsc& dsc) {
    const ui_font_t* font = dsc.font;
    bool in_run = false;
    ui_color_t run_color = dsc.color;
    ui_coord_t y = area.y1;
    ui_coord_t aw = area_w(area);
    for (const TextLine& line : lines) {
        bool visible = y <= ctx.clip.y2 && y + font->line_height > ctx.clip.y1;
        ui_coord_t x = area.x1;
        if (dsc.align == UI_TEXT_ALIGN_CENTER)
            x += (aw - line.width) / 2;
        else if (dsc.align == UI_TEXT_ALIGN_RIGHT)
            x += aw - line.width;
        uint32_t i = line.start;
        while (i < line.end) {
            if (dsc.recolor) {
                ui_color_t c;
                uint32_t n = recolor_command(text, i, in_run, &c);
                if (n) {
                    if (!in_run) run_color = c;
                    in_run = !in_run;
                    i += n;
                    continue;
                }
            }
            uint32_t cp = utf8_next(text, &i);
            const ui_glyph_t* g = ui_font_get_glyph(font, cp);
            if (!g) g = ui_font_get_glyph(font, '?');
            if (!g) continue;
            if (visible && g->box_w && x + g->ofs_x <= ctx.clip.x2 && x + g->ofs_x + g->box_w > ctx.clip.x1) {
                ui_color_t color = in_run ? run_color : dsc.color;
                const uint8_t* bits = font->bitmap + g->bitmap_offset;
                uint32_t row_bytes = (g->box_w + 7u) / 8u;
                ui_coord_t gx = x + g->ofs_x, gy = y + g->ofs_top;
                for (ui_coord_t r = 0; r < g->box_h; r++) {
                    ui_coord_t py = gy + r;
                    if (py < ctx.clip.y1 || py > ctx.clip.y2) continue;
                    const uint8_t* row = bits + r * row_bytes;
                    for (ui_coord_t cx = 0; cx < g->box_w; cx++)
                        if (row[cx >> 3] & (0x80 >> (cx & 7))) blend_pixel(ctx, gx + cx, py, color, dsc.opa);
                }
            }
            x += g->advance + dsc.letter_space;
        }
        // A newline inside a coloured run keeps the colour; skip the consumed break character.
        y += font->line_height + dsc.line_space;
    }
}

}  // namespace ui
