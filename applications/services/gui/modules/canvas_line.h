#pragma once

// Bresenham's line through integer points, both end points included.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CanvasLinePlot)(int32_t x, int32_t y, void* context);

void canvas_line_plot(int32_t x1, int32_t y1, int32_t x2, int32_t y2, CanvasLinePlot plot, void* context);

#ifdef __cplusplus
}
#endif
