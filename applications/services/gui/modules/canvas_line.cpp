/*
 * Walks Bresenham's line from (x1, y1) to (x2, y2), passing each point to a callback.
 */
#include "canvas_line.h"

#include <core/check.h>

void canvas_line_plot(int32_t x1, int32_t y1, int32_t x2, int32_t y2, CanvasLinePlot plot, void* context) {
    quon_check(plot);
    // 64-bit steps: coordinates anywhere in the 32-bit range cannot overflow the error term.
    const int64_t dx = x2 >= x1 ? int64_t(x2) - x1 : int64_t(x1) - x2;
    const int64_t dy = -(y2 >= y1 ? int64_t(y2) - y1 : int64_t(y1) - y2);
    const int32_t sx = x1 < x2 ? 1 : -1;
    const int32_t sy = y1 < y2 ? 1 : -1;
    // One error term steers both axes: (0, 0) to (3, 1) plots (0, 0), (1, 0), (2, 1), (3, 1).
    int64_t err = dx + dy;
    int32_t x = x1;
    int32_t y = y1;
    for(;;) {
        plot(x, y, context);
        if(x == x2 && y == y2) break;
        const int64_t e2 = 2 * err;
        if(e2 >= dy) {
            err += dy;
            x += sx;
        }
        if(e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}
