// Values of a hand-edited settings file brought onto the setup lists' grids.

#include "../setup_grid.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(SetupGrid, AnyValueLandsOnTheNearestGridPointWithinTheRange) {
    struct Case {
        uint32_t value;
        int32_t min, max, step;
        int32_t expected;
    };
    const Case cases[] = {
        {25, 5, 480, 5, 25},            // on the grid
        {7, 5, 480, 5, 5},              // nearer the step below
        {8, 5, 480, 5, 10},             // nearer the step above
        {0, 5, 480, 5, 5},              // below the range (negative numbers read as 0)
        {481, 5, 480, 5, 480},          // just past the end
        {100000, 5, 480, 5, 480},       // far past it
        {UINT32_MAX, 5, 1440, 5, 1440}, // the largest number the file reader keeps
        {1438, 5, 1440, 5, 1440},       // near the end: never past it
        {1, 2, 35, 1, 2},               // cycles below their minimum
        {36, 2, 35, 1, 35},
        {12, 2, 35, 1, 12},
        {4, 0, 9, 3, 3}, // a grid that starts at 0
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " on " << c.min << ".." << c.max << " step " << c.step);
        const int32_t snapped = kivo_snap_to_grid(c.value, c.min, c.max, c.step);
        EXPECT_EQ(snapped, c.expected);
        EXPECT_EQ((snapped - c.min) % c.step, 0);
    }
}

} // namespace
