/*
 * Holds a canvas whose pixel buffer matches the display's size and colour format, read at
 * allocation. snap_image_set_effect only records the blur and dim strengths.
 * snap_image_capture_display copies the display buffer into the canvas buffer, applies blur then
 * dim in place, and invalidates the canvas so the frozen picture is redrawn.
 */
#include "snap_image.h"

#include "snap_image_effect.h"

#include <core/check.h>

#include <cstdlib>
#include <cstring>

namespace {

struct SnapImageData {
    ui_obj_t* canvas;
    uint8_t* buffer;
    size_t buffer_size;
    ui_coord_t width;
    ui_coord_t height;
    ui_color_format_t format;
    // Effect strengths; 0 means the effect is off.
    uint8_t blur;
    uint8_t dim;
};

void snap_image_destructor(ui_obj_t* obj);

} // namespace

extern "C" const ui_class_t snap_image_class = {
    &widget_class,   "snap_image", sizeof(SnapImageData), UI_SIZE_CONTENT,
    UI_SIZE_CONTENT, nullptr,      snap_image_destructor, nullptr,
    nullptr,         nullptr,
};

namespace {

SnapImageData* data_of(SnapImage* snap) {
    quon_check(snap);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(snap));
    quon_check(ui_obj_has_class(obj, &snap_image_class));
    return static_cast<SnapImageData*>(ui_obj_class_data(obj, &snap_image_class));
}

void snap_image_destructor(ui_obj_t* obj) {
    auto* d = static_cast<SnapImageData*>(ui_obj_class_data(obj, &snap_image_class));
    free(d->buffer);
    d->buffer = nullptr;
}

} // namespace

SnapImage* snap_image_alloc(Widget* parent) {
    Widget* widget = widget_alloc_class(&snap_image_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<SnapImageData*>(ui_obj_class_data(obj, &snap_image_class));
    ui_display_t* display = ui_obj_get_display(obj);
    quon_check(display);
    d->width = ui_display_get_width(display);
    d->height = ui_display_get_height(display);
    d->format = ui_display_get_color_format(display);
    // For example, a 320 × 240 RGB888 display gives 320 × 240 × 3 = 230 400 bytes.
    d->buffer_size = size_t(d->width) * size_t(d->height) * ui_color_format_bytes(d->format);
    // Zero-filled, so the canvas shows all-zero pixels until the first capture.
    d->buffer = static_cast<uint8_t*>(calloc(1, d->buffer_size));
    quon_check(d->buffer);
    d->canvas = ui_canvas_create(obj);
    ui_canvas_set_buffer(d->canvas, d->buffer, d->width, d->height, d->format);
    return reinterpret_cast<SnapImage*>(widget);
}

void snap_image_free(SnapImage* snap) {
    data_of(snap);
    widget_free(reinterpret_cast<Widget*>(snap));
}

Widget* snap_image_get_base(SnapImage* snap) {
    data_of(snap);
    return reinterpret_cast<Widget*>(snap);
}

void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength) {
    SnapImageData* d = data_of(snap);
    quon_check(effect <= SnapImageEffectDim);
    if(effect == SnapImageEffectBlur)
        d->blur = strength;
    else
        d->dim = strength;
}

void snap_image_capture_display(SnapImage* snap) {
    SnapImageData* d = data_of(snap);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(snap));
    // Copies buffer_size bytes, the size taken at allocation, so the display must keep that size
    // and format.
    memcpy(d->buffer, ui_display_get_buffer(ui_obj_get_display(obj)), d->buffer_size);
    // The effects work on 3-byte pixels, so another format is rejected, but only when an effect is
    // on.
    if(d->blur || d->dim) quon_check(d->format == UI_COLOR_FORMAT_RGB888);
    if(d->blur) snap_image_effect_blur(d->buffer, uint32_t(d->width), uint32_t(d->height), d->blur);
    if(d->dim) snap_image_effect_dim(d->buffer, uint32_t(d->width), uint32_t(d->height), d->dim);
    ui_obj_invalidate(d->canvas);
}
