// Label class: owned or borrowed UTF-8 text, recolouring, wrapping to the label's width.
#include <cstdarg>
#include <cstdio>
#include <new>

#include "draw.h"

using namespace ui;

namespace {

struct LabelData {
    std::string owned;
    const char* text = "";
    bool recolor = false;
    std::vector<TextLine> lines;
};

LabelData* data_of(const ui_obj_t* obj) {
    return static_cast<LabelData*>(ui_obj_class_data(const_cast<ui_obj_t*>(obj), &ui_label_class));
}

void label_constructor(ui_obj_t* obj) { new (data_of(obj)) LabelData(); }
void label_destructor(ui_obj_t* obj) { data_of(obj)->~LabelData(); }

TextDsc text_dsc(ui_obj_t* obj) {
    const Resolved& rs = style_resolve(obj, UI_PART_MAIN);
    TextDsc d;
    d.font = static_cast<const ui_font_t*>(rs.v[UI_STYLE_TEXT_FONT].ptr);
    d.color = rs.color(UI_STYLE_TEXT_COLOR);
    d.opa = ui_opa_t(rs.num(UI_STYLE_TEXT_OPA));
    d.line_space = rs.num(UI_STYLE_TEXT_LINE_SPACE);
    d.letter_space = rs.num(UI_STYLE_TEXT_LETTER_SPACE);
    d.align = ui_text_align_t(rs.num(UI_STYLE_TEXT_ALIGN));
    d.recolor = data_of(obj)->recolor;
    return d;
}

void text_changed(ui_obj_t* obj) {
    ui_obj_invalidate(obj);
    obj_mark_layout_dirty(obj);
}

}  // namespace

const ui_class_t ui_label_class = {
    &ui_obj_class, "label", sizeof(LabelData), UI_SIZE_CONTENT, UI_SIZE_CONTENT, label_constructor, label_destructor,
    nullptr,
};

namespace ui {

bool label_content_size(ui_obj_t* obj, ui_coord_t avail_w, ui_coord_t* w, ui_coord_t* h) {
    LabelData* d = data_of(obj);
    TextDsc dsc = text_dsc(obj);
    std::vector<TextLine> lines;
    text_layout(d->text, dsc, avail_w, lines);
    text_size(lines, dsc, w, h);
    return true;
}

void draw_label(const DrawCtx& ctx, ui_obj_t* obj) {
    LabelData* d = data_of(obj);
    const Resolved& rs = style_resolve(obj, UI_PART_MAIN);
    ui_area_t content{obj->coords.x1 + rs.num(UI_STYLE_PAD_LEFT), obj->coords.y1 + rs.num(UI_STYLE_PAD_TOP),
                      obj->coords.x2 - rs.num(UI_STYLE_PAD_RIGHT), obj->coords.y2 - rs.num(UI_STYLE_PAD_BOTTOM)};
    TextDsc dsc = text_dsc(obj);
    if (!dsc.opa || !d->text[0]) return;
    text_layout(d->text, dsc, area_w(content), d->lines);
    draw_text(ctx, content, d->text, d->lines, dsc);
}

}  // namespace ui

extern "C" {

ui_obj_t* ui_label_create(ui_obj_t* parent) { return ui_obj_class_create(&ui_label_class, parent); }

void ui_label_set_text(ui_obj_t* label, const char* text) {
    LabelData* d = data_of(label);
    if (!d) return;
    if (!text) text = "";
    if (d->text == d->owned.c_str() && d->owned == text) return;  // same text: nothing to redraw
    d->owned = text;
    d->text = d->owned.c_str();
    text_changed(label);
}

void ui_label_set_text_static(ui_obj_t* label, const char* text) {
    LabelData* d = data_of(label);
    if (!d) return;
    d->owned.clear();
    d->text = text ? text : "";
    text_changed(label);
}

void ui_label_set_text_fmt(ui_obj_t* label, const char* fmt, ...) {
    va_list args, copy;
    va_start(args, fmt);
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string s(size_t(std::max(n, 0)), '\0');
    if (n > 0) vsnprintf(s.data(), size_t(n) + 1, fmt, args);
    va_end(args);
    ui_label_set_text(label, s.c_str());
}

const char* ui_label_get_text(const ui_obj_t* label) {
    LabelData* d = data_of(label);
    return d ? d->text : nullptr;
}

void ui_label_set_recolor(ui_obj_t* label, bool enable) {
    LabelData* d = data_of(label);
    if (!d || d->recolor == enable) return;
    d->recolor = enable;
    text_changed(label);
}

}  // extern "C"
