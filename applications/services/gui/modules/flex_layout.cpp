/*
 * Implements FlexLayout on the toolkit's flex layout: the row or column type is fixed at
 * allocation, sets the flex flow, and decides which axis a new child is stretched across and which
 * gap the spacing sets. A class event hook catches each child as it is created. The alignment and
 * grow settings pass straight to the toolkit, after checks that the handle is a flex layout and
 * the child belongs to it.
 */
#include "flex_layout.h"

#include <core/check.h>

namespace {

// Set once in flex_layout_alloc and read by the child hook and flex_layout_set_spacing.
struct FlexLayoutData {
    FlexLayoutType type;
};

void flex_layout_event(ui_obj_t* obj, ui_event_t* e);

} // namespace

extern "C" const ui_class_t flex_layout_class = {
    &widget_class, "flex_layout", sizeof(FlexLayoutData), UI_PCT(100), UI_PCT(100),
    nullptr,       nullptr,       flex_layout_event,      nullptr,     nullptr,
};

namespace {

FlexLayoutData* data_of(FlexLayout* layout) {
    quon_check(layout);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(layout));
    quon_check(ui_obj_has_class(obj, &flex_layout_class));
    return static_cast<FlexLayoutData*>(ui_obj_class_data(obj, &flex_layout_class));
}

// Only child creation is handled. A row makes the child 100 % high and a column makes it 100 %
// wide; a size the caller sets later replaces this one.
void flex_layout_event(ui_obj_t* obj, ui_event_t* e) {
    if(ui_event_get_code(e) != UI_EVENT_CHILD_CREATED) return;
    auto* d = static_cast<FlexLayoutData*>(ui_obj_class_data(obj, &flex_layout_class));
    auto* child = static_cast<ui_obj_t*>(ui_event_get_param(e));
    if(d->type == FlexLayoutTypeRow)
        ui_obj_set_height(child, UI_PCT(100));
    else
        ui_obj_set_width(child, UI_PCT(100));
}

ui_flex_align_t to_toolkit(FlexLayoutAlign align) {
    quon_check(align <= FlexLayoutAlignSpaceBetween);
    // The same order as the toolkit's.
    return static_cast<ui_flex_align_t>(align);
}

} // namespace

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    quon_check(type <= FlexLayoutTypeColumn);
    Widget* widget = widget_alloc_class(&flex_layout_class, parent);
    ui_obj_t* obj = widget_get_obj(widget);
    static_cast<FlexLayoutData*>(ui_obj_class_data(obj, &flex_layout_class))->type = type;
    ui_obj_set_flex_flow(obj, type == FlexLayoutTypeRow ? UI_FLEX_FLOW_ROW : UI_FLEX_FLOW_COLUMN);
    return reinterpret_cast<FlexLayout*>(widget);
}

void flex_layout_free(FlexLayout* layout) {
    // Called only for its class check: a handle of another widget class fails before it is freed.
    data_of(layout);
    widget_free(reinterpret_cast<Widget*>(layout));
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    data_of(layout);
    return reinterpret_cast<Widget*>(layout);
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    FlexLayoutData* d = data_of(layout);
    ui_obj_t* obj = widget_get_obj(reinterpret_cast<Widget*>(layout));
    // The gap lies along the main axis: between stacked children in a column (row padding),
    // between side-by-side children in a row (column padding).
    if(d->type == FlexLayoutTypeColumn)
        ui_obj_set_style_pad_row(obj, spacing, UI_PART_MAIN);
    else
        ui_obj_set_style_pad_column(obj, spacing, UI_PART_MAIN);
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track) {
    data_of(layout);
    ui_obj_set_flex_align(widget_get_obj(reinterpret_cast<Widget*>(layout)), to_toolkit(main), to_toolkit(cross),
                          to_toolkit(track));
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    data_of(layout);
    quon_check(child);
    ui_obj_t* obj = widget_get_obj(child);
    // Only direct children qualify. A grandchild or an unrelated widget is ignored without an
    // error.
    if(ui_obj_get_parent(obj) != widget_get_obj(reinterpret_cast<Widget*>(layout))) return;
    ui_obj_set_flex_grow(obj, grow);
}
