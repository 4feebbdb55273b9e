// Label class: owned or borrowed UTF-8 text, recolouring, long modes (wrap, clip, dots), and a
// text layout kept until the text, font, spacing or width changes.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "draw.h"
#include "widget_data.h"

using namespace ui;

namespace {

LabelData* data_of(ui_obj_t* obj) {
    return static_cast<LabelData*>(ui_obj_class_data(obj, &ui_label_class));
}
LabelData* data_of(const ui_obj_t* obj) {
    return data_of(const_cast<ui_obj_t*>(obj));
}

void label_constructor(ui_obj_t* obj) {
    new(data_of(obj)) LabelData();
}
void label_destructor(ui_obj_t* obj) {
    LabelData* d = data_of(obj);
    free(d->owned);
    d->~LabelData();
}

TextDsc text_dsc(ui_obj_t* obj, const LabelData* d) {
    const DrawCache& c = style_cache(obj);
    TextDsc t;
    t.font = c.text_font;
    t.color = c.text_color;
    t.opa = c.text_opa;
    t.line_space = c.text_line_space;
    t.letter_space = c.text_letter_space;
    t.align = ui_text_align_t(c.text_align);
    t.recolor = d->recolor;
    t.dots = d->long_mode == UI_LABEL_LONG_DOT;
    return t;
}

// The lines for a width limit, laid out again only when needed. Lines laid out for a wider
// limit serve a narrower one as long as every line fits it: breaking happens only where a
// line would pass the limit.
const TextLines& lines_for(LabelData* d, const TextDsc& dsc, ui_coord_t max_w) {
    if(d->long_mode != UI_LABEL_LONG_WRAP) max_w = kCoordMax; // one line per paragraph
    bool valid = d->lines_valid && d->lines_font == dsc.font && d->lines_letter_space == dsc.letter_space &&
                 (d->lines_max_w == max_w || (d->lines_max_w > max_w && d->lines_width <= max_w));
    if(!valid) {
        text_layout(d->text, dsc, max_w, d->lines);
        ui_coord_t w, h;
        text_size(d->lines, dsc, &w, &h);
        d->lines_valid = true;
        d->lines_max_w = max_w;
        d->lines_width = w;
        d->lines_font = dsc.font;
        d->lines_letter_space = dsc.letter_space;
    }
    return d->lines;
}

bool label_content_size(ui_obj_t* obj, ui_coord_t avail_w, ui_coord_t* w, ui_coord_t* h) {
    LabelData* d = data_of(obj);
    TextDsc dsc = text_dsc(obj, d);
    const TextLines& lines = lines_for(d, dsc, avail_w);
    text_size(lines, dsc, w, h);
    if(d->long_mode != UI_LABEL_LONG_WRAP) *w = std::min(*w, avail_w); // clipped to the room there is
    return true;
}

void draw_label(ui_obj_t* obj, ui_draw_ctx_t* ctx) {
    LabelData* d = data_of(obj);
    if(!d->text[0]) return;
    TextDsc dsc = text_dsc(obj, d);
    if(!dsc.opa) return;
    ui_area_t content = content_box(obj);
    const TextLines& lines = lines_for(d, dsc, area_w(content));
    draw_text(*ctx, content, d->text, lines, dsc);
}

// Bytes at the start of two texts that are the same, ending on a character boundary and
// before any line break.
uint32_t common_prefix(const char* a, const char* b) {
    uint32_t n = 0;
    while(a[n] && a[n] == b[n] && a[n] != '\n') n++;
    while(n > 0 && (uint8_t(b[n]) & 0xC0) == 0x80) n--;
    return n;
}

// Redraws the label and lays it out again only when its size changed. When the label keeps
// its size and shows one left-aligned line whose first `same` bytes did not change, only the
// part from the first changed character on is redrawn.
void text_changed(ui_obj_t* obj, uint32_t same = 0) {
    LabelData* d = data_of(obj);
    d->lines_valid = false;
    if(!layout_size_unchanged(obj)) {
        ui_obj_invalidate(obj);
        layout_request(obj);
        return;
    }
    TextDsc dsc = text_dsc(obj, d);
    ui_area_t content = content_box(obj);
    const TextLines& lines = lines_for(d, dsc, area_w(content));
    ui_area_t area = obj->coords;
    if(same && !d->recolor && d->long_mode != UI_LABEL_LONG_DOT && lines.size() == 1 &&
       (dsc.align == UI_TEXT_ALIGN_LEFT || dsc.align == UI_TEXT_ALIGN_AUTO)) {
        ui_coord_t x = content.x1;
        for(uint32_t i = 0; i < same;) {
            const ui_glyph_t* g = glyph_or_fallback(dsc.font, utf8_next(d->text, &i));
            x += (g ? g->advance : 0) + dsc.letter_space;
        }
        // A little to the left for ink that reaches back over the pen position.
        area.x1 = std::max(area.x1, x - 2);
    }
    if(obj->disp && area.x1 <= area.x2) display_invalidate(obj->disp, area);
}

} // namespace

const ui_class_t ui_label_class = {
    &ui_obj_class,     "label",          sizeof(LabelData), UI_SIZE_CONTENT, UI_SIZE_CONTENT,
    label_constructor, label_destructor, nullptr,           draw_label,      label_content_size,
};

extern "C" {

ui_obj_t* ui_label_create(ui_obj_t* parent) {
    return ui_obj_class_create(&ui_label_class, parent);
}

void ui_label_set_text(ui_obj_t* label, const char* text) {
    LabelData* d = data_of(label);
    if(!d) return;
    if(!text) text = "";
    if(d->owned && d->text == d->owned && strcmp(d->owned, text) == 0) return; // same text: nothing to redraw
    const uint32_t same = common_prefix(d->text, text);
    size_t len = strlen(text);
    if(len + 1 > d->owned_cap) {
        uint32_t cap = uint32_t((len + 16) & ~size_t(15));
        auto* buf = static_cast<char*>(malloc(cap));
        if(!buf) abort();
        memcpy(buf, text, len + 1); // before freeing: the text may be our old copy
        free(d->owned);
        d->owned = buf;
        d->owned_cap = cap;
    } else {
        memmove(d->owned, text, len + 1);
    }
    d->text = d->owned;
    text_changed(label, same);
}

void ui_label_set_text_static(ui_obj_t* label, const char* text) {
    LabelData* d = data_of(label);
    if(!d) return;
    d->text = text ? text : "";
    text_changed(label);
}

void ui_label_set_text_fmt(ui_obj_t* label, const char* fmt, ...) {
    char small[128];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if(n < 0) return;
    if(size_t(n) < sizeof small) {
        ui_label_set_text(label, small);
        return;
    }
    auto* big = static_cast<char*>(malloc(size_t(n) + 1));
    if(!big) abort();
    va_start(args, fmt);
    vsnprintf(big, size_t(n) + 1, fmt, args);
    va_end(args);
    ui_label_set_text(label, big);
    free(big);
}

const char* ui_label_get_text(const ui_obj_t* label) {
    LabelData* d = data_of(label);
    return d ? d->text : nullptr;
}

void ui_label_set_recolor(ui_obj_t* label, bool enable) {
    LabelData* d = data_of(label);
    if(!d || d->recolor == enable) return;
    d->recolor = enable;
    text_changed(label);
}

void ui_label_set_long_mode(ui_obj_t* label, ui_label_long_mode_t mode) {
    LabelData* d = data_of(label);
    if(!d || d->long_mode == mode) return;
    d->long_mode = uint8_t(mode);
    text_changed(label);
}

ui_label_long_mode_t ui_label_get_long_mode(const ui_obj_t* label) {
    LabelData* d = data_of(label);
    return d ? ui_label_long_mode_t(d->long_mode) : UI_LABEL_LONG_WRAP;
}

} // extern "C"
