/*
 * Wraps a toolkit image object in a widget of its own class. Allocation creates the inner image as
 * the widget's child and keeps it in the class data, and setting a source forwards the path to
 * that inner image.
 */
#include "image.h"

#include <core/check.h>

namespace {

struct ImageModuleData {
    ui_obj_t* inner; // the toolkit image
};

} // namespace

extern "C" const ui_class_t image_module_class = {
    &widget_class,           // base
    "image_module",          // name
    sizeof(ImageModuleData), // ext_size
    UI_SIZE_CONTENT,         // width_def
    UI_SIZE_CONTENT,         // height_def
    nullptr,                 // constructor
    nullptr,                 // destructor
    nullptr,                 // event
    nullptr,                 // draw
    nullptr,                 // content_size
};

namespace {

// Checks that the handle is not null and is of this class before handing out its class data, so
// every public call stops on a wrong handle.
ImageModuleData* data_of(Image* image) {
    quon_check(image);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(image));
    quon_check(ui_obj_has_class(obj, &image_module_class));
    return static_cast<ImageModuleData*>(ui_obj_class_data(obj, &image_module_class));
}

} // namespace

Image* image_alloc(Widget* parent) {
    Widget* widget = widget_alloc_class(&image_module_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    auto* d = static_cast<ImageModuleData*>(ui_obj_class_data(obj, &image_module_class));
    d->inner = ui_image_create(obj);
    return reinterpret_cast<Image*>(widget);
}

void image_free(Image* image) {
    // Called only for its handle checks; the data itself is not needed.
    data_of(image);
    widget_free(reinterpret_cast<Widget*>(image));
}

Widget* image_get_base(Image* image) {
    data_of(image);
    return reinterpret_cast<Widget*>(image);
}

bool image_set_source(Image* image, const char* path) {
    ImageModuleData* d = data_of(image);
    quon_check(path);
    // Clearing first means the new path is applied to an empty source; the result returned is that
    // of the second call alone.
    ui_image_set_src_path(d->inner, nullptr);
    return ui_image_set_src_path(d->inner, path);
}
