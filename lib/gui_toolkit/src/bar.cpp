// Bar class: a range, a value and an indicator part drawn over the main background.
#include "draw.h"

using namespace ui;

namespace {

struct BarData {
    int32_t min, max, value;
};

BarData* data_of(const ui_obj_t* obj) {
    return static_cast<BarData*>(ui_obj_class_data(const_cast<ui_obj_t*>(obj), &ui_bar_class));
}

void bar_constructor(ui_obj_t* obj) { *data_of(obj) = BarData{0, 100, 0}; }

}  // namespace

const ui_class_t ui_bar_class = {
    &ui_obj_class, "bar", sizeof(BarData), UI_PCT(100), 4, bar_constructor, nullptr, nullptr,
};

namespace ui {

void draw_bar(const DrawCtx& ctx, ui_obj_t* obj) {
    BarData* d = data_of(obj);
    const Resolved& main = style_resolve(obj, UI_PART_MAIN);
    const Resolved& ind = style_resolve(obj, UI_PART_INDICATOR);
    ui_area_t area{obj->coords.x1 + main.num(UI_STYLE_PAD_LEFT), obj->coords.y1 + main.num(UI_STYLE_PAD_TOP),
                   obj->coords.x2 - main.num(UI_STYLE_PAD_RIGHT), obj->coords.y2 - main.num(UI_STYLE_PAD_BOTTOM)};
    int32_t range = d->max - d->min;
    if (range <= 0 || area.x2 < area.x1) return;
    int64_t w = area_w(area);
    auto fill = ui_coord_t(w * (std::clamp(d->value, d->min, d->max) - d->min) / range);
    if (fill <= 0) return;
    area.x2 = area.x1 + fill - 1;
    RectDsc rect;
    rect.bg_color = ind.color(UI_STYLE_BG_COLOR);
    rect.bg_opa = ui_opa_t(ind.num(UI_STYLE_BG_OPA));
    rect.grad_color = ind.color(UI_STYLE_BG_GRAD_COLOR);
    rect.grad_dir = ui_grad_dir_t(ind.num(UI_STYLE_BG_GRAD_DIR));
    rect.radius = ind.num(UI_STYLE_RADIUS);
    draw_rect(ctx, area, rect);
}

}  // namespace ui

extern "C" {

ui_obj_t* ui_bar_create(ui_obj_t* parent) { return ui_obj_class_create(&ui_bar_class, parent); }

void ui_bar_set_range(ui_obj_t* bar, int32_t min, int32_t max) {
    BarData* d = data_of(bar);
    if (!d || max < min) return;
    d->min = min;
    d->max = max;
    d->value = std::clamp(d->value, min, max);
    ui_obj_invalidate(bar);
}

void ui_bar_set_value(ui_obj_t* bar, int32_t value) {
    BarData* d = data_of(bar);
    if (!d) return;
    value = std::clamp(value, d->min, d->max);
    if (value == d->value) return;
    d->value = value;
    ui_obj_invalidate(bar);
}

int32_t ui_bar_get_value(const ui_obj_t* bar) {
    BarData* d = data_of(bar);
    return d ? d->value : 0;
}

}  // extern "C"
