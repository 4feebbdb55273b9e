// Bar class: a range, a value and an indicator part drawn over the main background.
#include "draw.h"
#include "widget_data.h"

using namespace ui;

namespace {

// Looks up this object's bar data through ui_obj_class_data; each public function below does
// nothing, or returns 0, when the result is null.
BarData* data_of(ui_obj_t* obj) {
    return static_cast<BarData*>(ui_obj_class_data(obj, &ui_bar_class));
}
// Const overload so the const getter can reuse the same lookup.
BarData* data_of(const ui_obj_t* obj) {
    return data_of(const_cast<ui_obj_t*>(obj));
}

void bar_constructor(ui_obj_t* obj) {
    *data_of(obj) = BarData{0, 100, 0};
}

void draw_bar(ui_obj_t* obj, ui_draw_ctx_t* ctx) {
    BarData* d = data_of(obj);
    ui_area_t area = content_box(obj);
    int32_t range = d->max - d->min;
    // Nothing is drawn when min equals max (the setters never let max drop below min) or when
    // padding leaves an empty content box.
    if(range <= 0 || area.x2 < area.x1 || area.y2 < area.y1) return;
    // Kept in 64 bits so the size × filled product below cannot overflow; e.g. width 200, range
    // 0–100 and value 30 give fill = 200 × 30 / 100 = 60, so x2 = x1 + 59.
    const int64_t filled = std::clamp(d->value, d->min, d->max) - d->min;
    // The direction is chosen from the outer box, not the padded content box.
    if(area_h(obj->coords) > area_w(obj->coords)) {
        // Vertical: fills from the bottom up.
        auto fill = ui_coord_t(area_h(area) * filled / range);
        if(fill <= 0) return;
        area.y1 = area.y2 - fill + 1;
    } else {
        auto fill = ui_coord_t(area_w(area) * filled / range);
        if(fill <= 0) return;
        area.x2 = area.x1 + fill - 1;
    }
    RectDsc rect;
    rect.bg_color = style_get(obj, UI_PART_INDICATOR, UI_STYLE_BG_COLOR).color;
    rect.bg_opa = ui_opa_t(style_get(obj, UI_PART_INDICATOR, UI_STYLE_BG_OPA).num);
    rect.grad_color = style_get(obj, UI_PART_INDICATOR, UI_STYLE_BG_GRAD_COLOR).color;
    rect.grad_dir = ui_grad_dir_t(style_get(obj, UI_PART_INDICATOR, UI_STYLE_BG_GRAD_DIR).num);
    rect.radius = style_get(obj, UI_PART_INDICATOR, UI_STYLE_RADIUS).num;
    draw_rect(*ctx, area, rect);
}

} // namespace

const ui_class_t ui_bar_class = {
    &ui_obj_class, "bar", sizeof(BarData), UI_PCT(100), 4, bar_constructor, nullptr, nullptr, draw_bar, nullptr,
};

extern "C" {

ui_obj_t* ui_bar_create(ui_obj_t* parent) {
    return ui_obj_class_create(&ui_bar_class, parent);
}

void ui_bar_set_range(ui_obj_t* bar, int32_t min, int32_t max) {
    BarData* d = data_of(bar);
    // Equal bounds are accepted and leave an empty indicator; the current value is clamped into
    // the new range.
    if(!d || max < min) return;
    d->min = min;
    d->max = max;
    d->value = std::clamp(d->value, min, max);
    ui_obj_invalidate(bar);
}

void ui_bar_set_value(ui_obj_t* bar, int32_t value) {
    BarData* d = data_of(bar);
    if(!d) return;
    value = std::clamp(value, d->min, d->max);
    if(value == d->value) return;
    d->value = value;
    ui_obj_invalidate(bar);
}

int32_t ui_bar_get_value(const ui_obj_t* bar) {
    BarData* d = data_of(bar);
    return d ? d->value : 0;
}

} // extern "C"
