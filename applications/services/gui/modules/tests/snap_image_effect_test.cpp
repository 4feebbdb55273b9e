// Blur and dim of the snap image on RGB888 pictures.
#include <modules/snap_image_effect.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> uniform(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> px;
    for(uint32_t i = 0; i < w * h; i++) px.insert(px.end(), {b, g, r});
    return px;
}

TEST(SnapImageEffect, BlurKeepsTheCentreAndDarkensTheBorderOfA4x4) {
    // A uniform 4 × 4 picture: inner pixels see 9 neighbours and keep their value; edges see 6
    // and corners 4, divided by 9 all the same.
    std::vector<uint8_t> px = uniform(4, 4, 90, 180, 45);
    snap_image_effect_blur(px.data(), 4, 4, 127);
    auto at = [&](int x, int y, int c) { return int(px[(y * 4 + x) * 3 + c]); };
    for(int y = 0; y < 4; y++)
        for(int x = 0; x < 4; x++) {
            const int n = (x == 0 || x == 3 ? 2 : 3) * (y == 0 || y == 3 ? 2 : 3);
            EXPECT_EQ(at(x, y, 0), 90 * n / 9) << x << "," << y;
            EXPECT_EQ(at(x, y, 1), 180 * n / 9) << x << "," << y;
            EXPECT_EQ(at(x, y, 2), 45 * n / 9) << x << "," << y;
        }
}

TEST(SnapImageEffect, BlurPassesFollowTheStrength) {
    // A single lit pixel in a 5 × 5: one pass spreads it over 3 × 3, two passes over 5 × 5.
    struct Case {
        uint8_t strength;
        int lit; // pixels not black afterwards
    };
    for(const Case& c : {Case{0, 1}, Case{126, 1}, Case{127, 9}, Case{253, 9}, Case{254, 25}, Case{255, 25}}) {
        std::vector<uint8_t> px = uniform(5, 5, 0, 0, 0);
        px[(2 * 5 + 2) * 3 + 2] = 243; // red at the centre
        snap_image_effect_blur(px.data(), 5, 5, c.strength);
        int lit = 0;
        for(size_t i = 0; i < px.size(); i += 3) lit += px[i + 2] != 0;
        EXPECT_EQ(lit, c.lit) << "strength " << int(c.strength);
    }
}

TEST(SnapImageEffect, BlurReadsFromACopyOfThePicture) {
    // A left-to-right sweep that read its own output would carry the left pixel further right.
    std::vector<uint8_t> px = uniform(3, 1, 0, 0, 0);
    px[0] = 90;
    snap_image_effect_blur(px.data(), 3, 1, 127);
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[3], 10);
    EXPECT_EQ(px[6], 0);
}

TEST(SnapImageEffect, DimMixesTowardsBlack) {
    struct Case {
        uint8_t strength;
        uint8_t expected_from_200;
    };
    for(const Case& c : {Case{0, 200}, Case{255, 0}, Case{128, 100}, Case{64, 150}}) {
        std::vector<uint8_t> px = uniform(2, 2, 200, 200, 200);
        snap_image_effect_dim(px.data(), 2, 2, c.strength);
        for(uint8_t v : px) EXPECT_EQ(int(v), int(c.expected_from_200)) << "strength " << int(c.strength);
    }
}

} // namespace
