#include "status_lights_model.h"

#include <gtest/gtest.h>

using coproc::Rgb;
using coproc::StatusLightsModel;

namespace {

StatusLightsModel with(uint8_t preset, uint8_t red, uint8_t green, uint8_t blue) {
    StatusLightsModel model;
    const uint8_t message[4] = {preset, blue, green, red};
    EXPECT_TRUE(model.command(message, sizeof(message), StatusLightsModel::Clock::now()));
    return model;
}

} // namespace

TEST(StatusLightsModel, PresetsOverTime) {
    const struct {
        uint8_t preset, red, green, blue;
        int64_t at_ms;
        Rgb shown;
    } cases[] = {
        {0, 255, 255, 255, 0, {0, 0, 0}},      // off ignores the colour
        {1, 255, 0, 0, 0, {255, 0, 0}},        // static red, on the wire as 01 00 00 FF
        {1, 1, 2, 3, 123456, {1, 2, 3}},       // and it stays
        {2, 200, 100, 0, 0, {200, 100, 0}},    // fade: full at the command
        {2, 200, 100, 0, 500, {100, 50, 0}},   // half way down
        {2, 200, 100, 0, 1000, {0, 0, 0}},     // dark
        {2, 200, 100, 0, 2000, {200, 100, 0}}, // full again
        {3, 0, 0, 0, 0, {255, 0, 0}},          // rainbow: red, whatever the colour
        {3, 0, 0, 0, 1000, {0, 255, 0}},       // a third round: green
        {3, 0, 0, 0, 2000, {0, 0, 255}},       // two thirds: blue
        {3, 0, 0, 0, 3000, {255, 0, 0}},       // round again
    };
    for(const auto& c : cases) {
        StatusLightsModel model = with(c.preset, c.red, c.green, c.blue);
        EXPECT_EQ(model.shown_after(c.at_ms), c.shown) << "preset " << +c.preset << " at " << c.at_ms << " ms";
        EXPECT_EQ(model.animated(), c.preset >= 2);
    }
}

TEST(StatusLightsModel, MalformedCommandsKeepTheLights) {
    StatusLightsModel model = with(1, 10, 20, 30);
    const uint8_t unknown_preset[4] = {4, 0, 0, 0};
    const uint8_t short_message[3] = {0, 0, 0};
    EXPECT_FALSE(model.command(unknown_preset, sizeof(unknown_preset), StatusLightsModel::Clock::now()));
    EXPECT_FALSE(model.command(short_message, sizeof(short_message), StatusLightsModel::Clock::now()));
    EXPECT_EQ(model.shown_after(0), (Rgb{10, 20, 30}));
}
