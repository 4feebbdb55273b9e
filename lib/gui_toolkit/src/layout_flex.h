// Flex layout of an object's children in one row or column (no wrapping).
#pragma once

#include "internal.h"

namespace ui {

ui_coord_t resolve_len(ui_coord_t len, ui_coord_t parent_len);
bool layout_takes_part(const ui_obj_t* child);
// Size of an object; forced sizes (>= 0) replace the styled ones (used for flex grow).
void measure(ui_obj_t* obj, ui_coord_t parent_cw, ui_coord_t parent_ch, ui_coord_t forced_w, ui_coord_t forced_h,
             ui_coord_t* out_w, ui_coord_t* out_h);
// Sets the object's box on the display and lays out its children.
void place(ui_obj_t* obj, ui_coord_t x, ui_coord_t y, ui_coord_t w, ui_coord_t h);

void flex_content_size(ui_obj_t* obj, ui_flex_flow_t flow, ui_coord_t avail_w, ui_coord_t avail_h, ui_coord_t* w,
                       ui_coord_t* h);
void flex_place(ui_obj_t* obj, ui_flex_flow_t flow, const ui_area_t& content);

} // namespace ui
