/*
 * Brings any unsigned number onto a setup list's grid: clamped to min..max, then rounded to the
 * nearest step counted from min.
 */
#include "setup_grid.h"

#include <core/check.h>

int32_t kivo_snap_to_grid(uint32_t value, int32_t min, int32_t max, int32_t step) {
    quon_check(step > 0 && min >= 0 && max >= min && (max - min) % step == 0);
    // Values at or beyond either end return early, so the int32_t cast below only ever sees a
    // value below max and cannot overflow.
    if(value <= uint32_t(min)) return min;
    if(value >= uint32_t(max)) return max;
    const int32_t offset = int32_t(value) - min;
    // Adding half a step before the integer division rounds to the nearest step; with 5..480 step
    // 5, value 12 gives offset 7, (7 + 2) / 5 = 1, so 10, and 13 gives (8 + 2) / 5 = 2, so 15.
    return min + ((offset + step / 2) / step) * step;
}
