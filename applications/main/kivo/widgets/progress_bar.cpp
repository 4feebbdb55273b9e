/*
 * Draws a progress row as a clipped box holding an animated bar image that is shifted left by the
 * number of pixels it must not cover. Setting a preset loads and stops the bar animation and
 * colours the box. Setting a value works out the new shift, moves the image only when the shift
 * changed, and replays the shine frames. The shift is kept in the class data as gap.
 */
#include "progress_bar.h"

#include "kivo_widget_i.h"

#include <modules/anim_image.h>

#include <cmath>

namespace {

constexpr ui_coord_t kDefaultWidth = 71;
// Frames 0 to 59 are played as the shine on every value update.
constexpr uint32_t kShineLastFrame = 59;

struct ProgressBarData {
    AnimImage* bar;
    // Equal to the box width right after allocation, which places the whole bar outside the box.
    int32_t gap; // pixels of the box the bar does not cover
};

} // namespace

extern "C" const ui_class_t progress_bar_class = {
    &widget_class,           // base
    "progress_bar",          // name
    sizeof(ProgressBarData), // ext_size
    kDefaultWidth,           // width_def
    1,                       // height_def
    nullptr,                 // constructor
    nullptr,                 // destructor
    nullptr,                 // event
    nullptr,                 // draw
    nullptr,                 // content_size
};

namespace {

ProgressBarData* data_of(ProgressBar* bar) {
    return kivo_widget_data<ProgressBarData>(bar, &progress_bar_class);
}

} // namespace

ProgressBar* progress_bar_alloc(Widget* parent) {
    Widget* widget = widget_alloc_class(&progress_bar_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<ProgressBarData*>(ui_obj_class_data(obj, &progress_bar_class));
    // The trough is black until a preset supplies its own colour.
    ui_obj_set_style_bg_color(obj, ui_color_hex(0x000000), UI_PART_MAIN);
    ui_obj_set_style_bg_opa(obj, UI_OPA_COVER, UI_PART_MAIN);
    ui_obj_set_style_pad_all(obj, 0, UI_PART_MAIN);
    d->bar = anim_image_alloc(widget);
    // Waiting just outside the box's left edge: the box clips it, so nothing shows until a value.
    d->gap = ui_obj_get_width(obj);
    ui_obj_set_pos(widget_get_obj(anim_image_get_base(d->bar)), -d->gap, 0);
    return reinterpret_cast<ProgressBar*>(widget);
}

void progress_bar_free(ProgressBar* bar) {
    data_of(bar);
    widget_free(reinterpret_cast<Widget*>(bar));
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    data_of(bar);
    return reinterpret_cast<Widget*>(bar);
}

void progress_bar_set_preset(ProgressBar* bar, const ProgressBarPreset* preset) {
    ProgressBarData* d = data_of(bar);
    // A null preset or a preset without a file path fails this check.
    quon_check(preset && preset->file_path);
    anim_image_set_source(d->bar, preset->file_path);
    // Loaded but held still; progress_bar_set_value starts the shine.
    anim_image_stop(d->bar);
    ui_obj_set_style_bg_color(kivo_obj(bar), kivo_color(preset->trough_color), UI_PART_MAIN);
}

void progress_bar_set_value(ProgressBar* bar, float fraction) {
    ProgressBarData* d = data_of(bar);
    if(!(fraction >= 0.0f)) fraction = 0.0f; // NaN too
    if(fraction > 1.0f) fraction = 1.0f;
    const int32_t width = ui_obj_get_width(kivo_obj(bar));
    // With width 71 and fraction 0.5, lround(35.5) gives 36 covered pixels, so gap is 35 and the
    // image sits at x = -35, showing its rightmost 36 pixels.
    const int32_t gap = width - int32_t(std::lround(fraction * float(width)));
    if(gap != d->gap) {
        d->gap = gap;
        ui_obj_set_x(widget_get_obj(anim_image_get_base(d->bar)), -gap);
    }
    // The shine replays even when the value did not move the bar.
    anim_image_set_range(d->bar, 0, kShineLastFrame, false, false);
}
