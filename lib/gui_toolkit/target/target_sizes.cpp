// Sizes of the toolkit's structures as the device's compiler lays them out: a table that
// target_report.cmake compiles to assembly and reads back (no code runs on the target).
#include "internal.h"
#include "widget_data.h"

// Keep in the order of the names in target_report.cmake.
extern "C" const unsigned gui_toolkit_target_sizes[] = {
    unsigned(kObjHead), // a plain object: the object with its class data aligned after it
    sizeof(ui_obj_t),         sizeof(ui::DrawCache),  sizeof(ui::StyleEntry), sizeof(ui_style_t),
    sizeof(ui_style_value_t), sizeof(ui::ObjExtra),   sizeof(ui::LabelData),  sizeof(ui::ImageData),
    sizeof(ui::BarData),      sizeof(ui::CanvasData), sizeof(ui_display_t),
};
