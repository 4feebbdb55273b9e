/*
 * Implements the Canvas widget: a toolkit canvas child draws an RGB888 buffer that this module
 * allocates and frees. Pixels and lines go straight into the buffer. Rectangles need the drawing
 * layer that the outermost canvas_draw_begin opens and the matching canvas_draw_end finishes. The
 * layer and its nesting depth are shared state, reset when the inner canvas is deleted, and the
 * buffer is released in the class destructor.
 */
#include "canvas.h"

#include "canvas_line.h"

#include <core/check.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Stored per object under canvas_module_class and reached through data_of, which checks the
// object's class first.
struct CanvasModuleData {
    ui_obj_t* inner; // the toolkit canvas showing `buffer`
    uint8_t* buffer;
    uint32_t width;
    uint32_t height;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    // Nesting count of begin/end pairs; `layer` is only set while this is above 0.
    uint32_t draw_depth;
    ui_canvas_layer_t* layer;
};

void canvas_destructor(ui_obj_t* obj);

} // namespace

// The default size follows the content, here the inner canvas of width × height. The destructor
// frees the pixel buffer.
extern "C" const ui_class_t canvas_module_class = {
    &widget_class,   "canvas_module", sizeof(CanvasModuleData), UI_SIZE_CONTENT,
    UI_SIZE_CONTENT, nullptr,         canvas_destructor,        nullptr,
    nullptr,         nullptr,
};

namespace {

// A handle of another widget class fails the class check instead of reading foreign data.
CanvasModuleData* data_of(Canvas* canvas) {
    quon_check(canvas);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(canvas));
    quon_check(ui_obj_has_class(obj, &canvas_module_class));
    return static_cast<CanvasModuleData*>(ui_obj_class_data(obj, &canvas_module_class));
}

void canvas_destructor(ui_obj_t* obj) {
    auto* d = static_cast<CanvasModuleData*>(ui_obj_class_data(obj, &canvas_module_class));
    // The zeroing leaves no dangling buffer pointer in the object's data.
    free(d->buffer);
    *d = CanvasModuleData{};
}

// Children go before their parent: a drawing layer the caller left open is closed while the
// toolkit canvas it draws on still exists.
void inner_deleted(ui_event_t* e) {
    auto* d = static_cast<CanvasModuleData*>(ui_event_get_user_data(e));
    if(d->layer) ui_canvas_layer_finish(d->layer);
    d->layer = nullptr;
    d->draw_depth = 0;
}

ui_color_t to_toolkit(Color color) {
    return ui_color_make(color.red, color.green, color.blue);
}

// Callback for canvas_line_plot: each point is set fully opaque in the current line colour.
void plot(int32_t x, int32_t y, void* context) {
    auto* d = static_cast<CanvasModuleData*>(context);
    ui_canvas_set_px(d->inner, x, y, to_toolkit(d->line_color), UI_OPA_COVER);
}

} // namespace

Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height) {
    quon_check(width > 0 && height > 0);
    Widget* widget = widget_alloc_class(&canvas_module_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<CanvasModuleData*>(ui_obj_class_data(obj, &canvas_module_class));
    d->width = width;
    d->height = height;
    // 3 bytes per pixel, with the product taken in size_t. calloc zeroes the buffer, so a new
    // canvas starts black.
    d->buffer = static_cast<uint8_t*>(calloc(size_t(width) * height, 3));
    quon_check(d->buffer);
    d->fill_color = Color{0xFF, 0xFF, 0xFF};
    d->line_color = Color{0xFF, 0xFF, 0xFF};
    d->line_width = 1;
    d->fill_opacity = 255;
    d->line_opacity = 255;
    d->inner = ui_canvas_create(obj);
    // The toolkit canvas only refers to this buffer, which stays owned by the module until the
    // destructor frees it.
    ui_canvas_set_buffer(d->inner, d->buffer, ui_coord_t(width), ui_coord_t(height), UI_COLOR_FORMAT_RGB888);
    // Lets deletion of the inner canvas close an open layer and reset the depth.
    ui_obj_add_event_cb(d->inner, inner_deleted, UI_EVENT_DELETE, d);
    return reinterpret_cast<Canvas*>(widget);
}

void canvas_free(Canvas* canvas) {
    data_of(canvas);
    widget_free(reinterpret_cast<Widget*>(canvas));
}

Widget* canvas_get_base(Canvas* canvas) {
    data_of(canvas);
    return reinterpret_cast<Widget*>(canvas);
}

void canvas_draw_begin(Canvas* canvas) {
    CanvasModuleData* d = data_of(canvas);
    // Post-increment: only the call that takes the depth from 0 to 1 opens a layer.
    if(d->draw_depth++ == 0) d->layer = ui_canvas_layer_begin(d->inner);
}

void canvas_draw_end(Canvas* canvas) {
    CanvasModuleData* d = data_of(canvas);
    quon_check(d->draw_depth > 0);
    // Only the end matching the outermost begin finishes the layer, which renders the queued
    // rectangles.
    if(--d->draw_depth == 0) {
        ui_canvas_layer_finish(d->layer);
        d->layer = nullptr;
    }
}

void canvas_clear(Canvas* canvas) {
    CanvasModuleData* d = data_of(canvas);
    // Writes black directly into the buffer, then invalidates so the change reaches the screen.
    memset(d->buffer, 0, size_t(d->width) * d->height * 3);
    ui_obj_invalidate(d->inner);
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    data_of(canvas)->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    data_of(canvas)->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    data_of(canvas)->line_width = width;
}

void canvas_fill(Canvas* canvas) {
    CanvasModuleData* d = data_of(canvas);
    ui_canvas_fill_bg(d->inner, to_toolkit(d->fill_color), d->fill_opacity);
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    CanvasModuleData* d = data_of(canvas);
    ui_canvas_set_px(d->inner, x, y, to_toolkit(color), UI_OPA_COVER);
}

void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    canvas_line_plot(x1, y1, x2, y2, plot, data_of(canvas));
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    CanvasModuleData* d = data_of(canvas);
    quon_check(d->layer);
    // An empty or negative size draws nothing, but the layer check above still applies.
    if(width <= 0 || height <= 0) return;
    ui_draw_rect_dsc_t dsc;
    ui_draw_rect_dsc_init(&dsc);
    dsc.bg_color = to_toolkit(d->fill_color);
    dsc.bg_opa = fill ? d->fill_opacity : UI_OPA_TRANSP;
    dsc.border_color = to_toolkit(d->line_color);
    dsc.border_opa = d->line_opacity;
    dsc.border_width = d->line_width;
    // Edges far outside the canvas are pulled in to just beyond it (by more than the border
    // width, so no border moves into view): the same pixels, without overflowing coordinates or
    // walking a huge area.
    const int64_t reach = int64_t(d->line_width > 0 ? d->line_width : 0) + 1;
    // Example: canvas width 100 and line width 2 give reach 3. A rectangle at x = −1000 with width
    // 2000 has its edges clamped from −1000 and 999 to −3 and 103.
    auto clamp = [reach](int64_t v, int64_t size) { return int32_t(std::clamp<int64_t>(v, -reach, size + reach)); };
    const ui_area_t area{clamp(x, d->width), clamp(y, d->height), clamp(int64_t(x) + width - 1, d->width),
                         clamp(int64_t(y) + height - 1, d->height)};
    ui_canvas_draw_rect(d->layer, &dsc, &area);
}
