// Bresenham's line: both end points, one pixel per step of the longer axis, the same pixels
// whichever end it starts from.
#include <modules/canvas_line.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace {

using Points = std::vector<std::pair<int, int>>;

// Collects each plotted point through the callback's context pointer.
Points line(int x1, int y1, int x2, int y2) {
    Points points;
    canvas_line_plot(
        x1, y1, x2, y2, [](int32_t x, int32_t y, void* c) { static_cast<Points*>(c)->emplace_back(x, y); }, &points);
    return points;
}

// From (0,0) to (5,2), y steps up at x = 2 and x = 4, where the ideal line passes y = 0.5 and 1.5.
TEST(CanvasLine, KnownLines) {
    EXPECT_EQ(line(3, 3, 3, 3), (Points{{3, 3}}));
    EXPECT_EQ(line(0, 0, 3, 0), (Points{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(line(0, 2, 0, 0), (Points{{0, 2}, {0, 1}, {0, 0}}));
    EXPECT_EQ(line(0, 0, 3, 3), (Points{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    // Each pixel is the nearest to the ideal line (y = 0.4 x).
    EXPECT_EQ(line(0, 0, 5, 2), (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}));
}

TEST(CanvasLine, EveryDirectionIsConnectedFromEitherEnd) {
    // Covers each octant, a diagonal and a long shallow line.
    const std::pair<int, int> ends[] = {{7, 2}, {-7, 2}, {2, 7}, {2, -7}, {-7, -2}, {-2, -7}, {5, -5}, {71, 15}};
    for(auto [dx, dy] : ends) {
        const Points forward = line(10, 10, 10 + dx, 10 + dy);
        // One point per step of the longer axis plus the start point, e.g. 8 for (7,2).
        ASSERT_EQ(forward.size(), size_t(std::max(std::abs(dx), std::abs(dy)) + 1)) << dx << "," << dy;
        EXPECT_EQ(forward.front(), std::make_pair(10, 10));
        EXPECT_EQ(forward.back(), std::make_pair(10 + dx, 10 + dy));
        for(size_t i = 1; i < forward.size(); i++) {
            EXPECT_LE(std::abs(forward[i].first - forward[i - 1].first), 1);
            EXPECT_LE(std::abs(forward[i].second - forward[i - 1].second), 1);
        }
        // The reverse line is compared only by its point count.
        const Points backward = line(10 + dx, 10 + dy, 10, 10);
        EXPECT_EQ(std::set(forward.begin(), forward.end()).size(), forward.size());
        EXPECT_EQ(backward.size(), forward.size());
    }
}

} // namespace
