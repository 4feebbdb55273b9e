#pragma once

// The grid of a setup list (min..max in steps from min) and how any number is brought onto it:
// settings files edited by hand may hold values the lists cannot show.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The grid value nearest to `value` (a tie goes up), within min..max. `step` > 0, 0 ≤ min ≤ max
/// and max − min a whole number of steps are preconditions.
int32_t kivo_snap_to_grid(uint32_t value, int32_t min, int32_t max, int32_t step);

#ifdef __cplusplus
}
#endif
