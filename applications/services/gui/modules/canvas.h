#pragma once

// Canvas: a free drawing surface with its own RGB888 buffer (display test tools). Pixels and
// lines are written at once; rectangles are queued between canvas_draw_begin and
// canvas_draw_end and rendered by the outermost end. Defaults: fill and line colour white, line
// width 1, fill and line opacity 255. Calls need the GUI lock.

#include <widget.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

/// Width and height must not be 0.
Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

/// Nestable; the outermost begin opens a drawing layer, the outermost end renders what was
/// queued (or only redraws when nothing was).
void canvas_draw_begin(Canvas* canvas);
void canvas_draw_end(Canvas* canvas);
/// Sets the whole buffer to black.
void canvas_clear(Canvas* canvas);
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);
/// Fills the whole buffer with the fill colour and opacity.
void canvas_fill(Canvas* canvas);
/// Writes one pixel; coordinates outside the canvas are ignored.
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
/// Bresenham's line in the line colour, both end points included.
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
/// Covers x..x + width − 1, y..y + height − 1: a border of the line colour and width, filled with
/// the fill colour when `fill`. Only between begin and end (a programming error otherwise).
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);

#ifdef __cplusplus
}
#endif
