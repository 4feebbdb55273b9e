// Instance data of the built-in classes (shared with the target size report).
#pragma once

#include <memory>

#include "image_internal.h"

namespace ui {

struct LabelData {
    char* owned = nullptr; // our copy of the text; kept and reused while new texts fit
    uint32_t owned_cap = 0;
    const char* text = "";
    bool recolor = false;
    uint8_t long_mode = UI_LABEL_LONG_WRAP;
    // The lines of `text` as last laid out, and what they were laid out for.
    TextLines lines;
    bool lines_valid = false;
    ui_coord_t lines_max_w = 0; // width limit used
    ui_coord_t lines_width = 0; // widest line
    const ui_font_t* lines_font = nullptr;
    ui_coord_t lines_letter_space = 0;
};

struct ImageData {
    std::shared_ptr<DecodedImage> decoded; // file or converted descriptor
    const ui_image_dsc_t* dsc = nullptr;   // live descriptor drawn in place
    bool placeholder = false;
    uint32_t scale_x = 256, scale_y = 256;
    ui_coord_t pivot_x = 0, pivot_y = 0;
};

struct BarData {
    int32_t min, max, value;
};

struct CanvasData {
    uint8_t* buf;
    ui_coord_t w, h;
    ui_color_format_t cf;
};

} // namespace ui
