// Built-in object classes: label, image, bar and canvas.
#pragma once

#include "ui_obj.h"
#include "ui_style.h"

#ifdef __cplusplus
extern "C" {
#endif

// Label: UTF-8 text, wrapped to the label's width when the width is not sized to content.
extern const ui_class_t ui_label_class;
ui_obj_t* ui_label_create(ui_obj_t* parent);
void ui_label_set_text(ui_obj_t* label, const char* text);        // copies the text
void ui_label_set_text_static(ui_obj_t* label, const char* text); // borrows the pointer
void ui_label_set_text_fmt(ui_obj_t* label, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
const char* ui_label_get_text(const ui_obj_t* label);
// With recolouring on, "#RRGGBB text #" draws "text" in that colour.
void ui_label_set_recolor(ui_obj_t* label, bool enable);
// What a label does with text wider than itself: wrap it onto more lines (the default), clip
// each line at the label's edge, or end a line that does not fit with "...". With clip and
// dots a label sized to its content is as wide as its text up to its maximum width.
typedef enum {
    UI_LABEL_LONG_WRAP = 0,
    UI_LABEL_LONG_CLIP,
    UI_LABEL_LONG_DOT,
} ui_label_long_mode_t;
void ui_label_set_long_mode(ui_obj_t* label, ui_label_long_mode_t mode);
ui_label_long_mode_t ui_label_get_long_mode(const ui_obj_t* label);

// Images.
typedef struct {
    uint8_t magic; // UI_IMAGE_HEADER_MAGIC
    uint8_t cf;    // ui_color_format_t
    uint16_t flags;
    uint16_t w;
    uint16_t h;
    uint16_t stride;
    uint16_t reserved;
} ui_image_header_t;

#define UI_IMAGE_HEADER_MAGIC 0x19
#define UI_IMAGE_FLAGS_PREMULTIPLIED 0x0001
#define UI_IMAGE_FLAGS_COMPRESSED 0x0008

// An in-memory image: header plus pixel data (palette first for indexed formats). The data is
// read at every draw, so it can be a live frame buffer.
typedef struct {
    ui_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
} ui_image_dsc_t;

extern const ui_class_t ui_image_class;
ui_obj_t* ui_image_create(ui_obj_t* parent);
// A file path ("C:/dir/x.bin", "/dir/x.png") or NULL to clear. Returns false (and shows the
// load-error placeholder) when the image cannot be read.
bool ui_image_set_src_path(ui_obj_t* image, const char* path);
bool ui_image_set_src_dsc(ui_obj_t* image, const ui_image_dsc_t* dsc);
bool ui_image_is_placeholder(const ui_obj_t* image);
void ui_image_get_src_size(const ui_obj_t* image, ui_coord_t* w, ui_coord_t* h);
// Scale factors, 256 = 1.0, nearest-neighbour; the pivot is in source pixels.
void ui_image_set_scale(ui_obj_t* image, uint32_t scale);
void ui_image_set_scale_x(ui_obj_t* image, uint32_t scale);
void ui_image_set_scale_y(ui_obj_t* image, uint32_t scale);
void ui_image_set_pivot(ui_obj_t* image, ui_coord_t x, ui_coord_t y);
// The 9 × 9 one-bit load-error picture.
const ui_image_dsc_t* ui_image_placeholder(void);
// Decoded files are cached up to a number of bytes of pixels (least recently used go first);
// a file is read at every use and decoded again when its contents changed.
#define UI_IMAGE_CACHE_DEFAULT_BYTES (64u * 1024u)
void ui_image_cache_set_size(size_t bytes);
size_t ui_image_cache_get_usage(void);
// Forgets cached decoded files (NULL: all).
void ui_image_cache_drop(const char* path);

// Bar: the indicator covers value / range of the bar's content box (the main part's padding
// keeps it off the edges): from the left, or from the bottom when the bar is taller than wide.
extern const ui_class_t ui_bar_class;
ui_obj_t* ui_bar_create(ui_obj_t* parent);
void ui_bar_set_range(ui_obj_t* bar, int32_t min, int32_t max);
void ui_bar_set_value(ui_obj_t* bar, int32_t value);
int32_t ui_bar_get_value(const ui_obj_t* bar);

// Canvas: draws a caller buffer (RGB888, L8 or ARGB8888 premultiplied), sized to it.
extern const ui_class_t ui_canvas_class;
ui_obj_t* ui_canvas_create(ui_obj_t* parent);
void ui_canvas_set_buffer(ui_obj_t* canvas, uint8_t* buf, ui_coord_t w, ui_coord_t h, ui_color_format_t cf);
uint8_t* ui_canvas_get_buffer(ui_obj_t* canvas);
void ui_canvas_set_px(ui_obj_t* canvas, ui_coord_t x, ui_coord_t y, ui_color_t color, ui_opa_t opa);
ui_color_t ui_canvas_get_px(ui_obj_t* canvas, ui_coord_t x, ui_coord_t y);
void ui_canvas_fill_bg(ui_obj_t* canvas, ui_color_t color, ui_opa_t opa);

typedef struct {
    ui_color_t bg_color;
    ui_opa_t bg_opa;
    ui_color_t border_color;
    ui_opa_t border_opa;
    ui_coord_t border_width;
} ui_draw_rect_dsc_t;

typedef struct {
    ui_coord_t x1, y1, x2, y2;
    ui_color_t color;
    ui_opa_t opa;
    ui_coord_t width;
} ui_draw_line_dsc_t;

// A drawing layer on a canvas: queue rectangles and lines, then render them all on finish.
typedef struct ui_canvas_layer_t ui_canvas_layer_t;
ui_canvas_layer_t* ui_canvas_layer_begin(ui_obj_t* canvas);
void ui_canvas_draw_rect(ui_canvas_layer_t* layer, const ui_draw_rect_dsc_t* dsc, const ui_area_t* area);
void ui_canvas_draw_line(ui_canvas_layer_t* layer, const ui_draw_line_dsc_t* dsc);
// Renders the queued shapes into the buffer (or only invalidates when none) and frees the layer.
void ui_canvas_layer_finish(ui_canvas_layer_t* layer);
void ui_draw_rect_dsc_init(ui_draw_rect_dsc_t* dsc);
void ui_draw_line_dsc_init(ui_draw_line_dsc_t* dsc);

#ifdef __cplusplus
}
#endif
