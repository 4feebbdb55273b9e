// Automatic brightness from the ambient light: the light sensor service reads the board's
// sensor model once a second and the front display follows its level changes.

#include "front_display_fixture.h"

namespace {

void set_lux(double lux) {
    world().board->state.update(board::Change::Light, [lux](board::Surroundings& s) { s.lux = lux; });
}

TEST(FrontDisplayLight, BrightnessFollowsTheLightLevel) {
    battery_ready();
    front_display_set_brightness(world().display, FRONT_DISPLAY_BRIGHTNESS_AUTO);
    const auto frame = test_frame(5);
    front_display_draw(world().display, frame.data());
    // level 10 × log10(lux / 10) / 3 (rounded) once the five-reading mean has settled:
    // brightness 25 + ⌊75 × L² / 100⌋
    struct Case {
        double lux;
        unsigned brightness;
    } cases[] = {{10000, 100}, {100, 31}, {0, 25}, {1000, 61}};
    for(const Case& c : cases) {
        set_lux(c.lux);
        EXPECT_TRUE(eventually([&] { return shows(frame, c.brightness); }, 12.0)) << c.lux << " lux";
    }
    // a fixed setting ignores the light
    front_display_set_brightness(world().display, 50);
    EXPECT_TRUE(eventually([&] { return shows(frame, 50); }));
    set_lux(10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    EXPECT_TRUE(shows(frame, 50));
}

} // namespace
