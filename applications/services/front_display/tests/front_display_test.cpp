// The front display service on a virtual board, with the test publishing the light levels.

#define FRONT_DISPLAY_TEST_LIGHT_EVENTS
#include "front_display_fixture.h"

namespace {

// Runs first: the board came up without a battery.
TEST(FrontDisplay, StartsOnceTheBatteryIsReadyWithWarmUpAndScan) {
    auto& leds = world().board->leds;
    EXPECT_TRUE(eventually([] { return log_text().find("Front Display Service started") != std::string::npos; }));
    EXPECT_NE(log_text().find("No brightness number"), std::string::npos) << "the unreadable setting is logged";
    EXPECT_EQ(front_display_get_brightness_setting(world().display), FRONT_DISPLAY_BRIGHTNESS_AUTO);
    EXPECT_NE(read_text(kConfigFile).find("255"), std::string::npos) << read_text(kConfigFile);

    // held back: a frame is taken but nothing reaches the link
    const auto frame = test_frame(1);
    front_display_draw(world().display, frame.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    LinkStarts before = link_starts();
    EXPECT_EQ(before.at_compare + before.elsewhere, 0u);
    EXPECT_FALSE(leds.operating());
    EXPECT_FALSE(leds.lit());

    battery_ready();
    // automatic brightness at light level 0: 25 %
    ASSERT_TRUE(eventually([&] { return shows(frame, 25); })) << "the frame drawn while held back";
    EXPECT_EQ(leds.config(1, 0), 0x1730);
    EXPECT_EQ(leds.config(2, 0), 0x7FFF);
    EXPECT_EQ(leds.config(2, 1), 0x73FF);
    EXPECT_EQ(leds.config(2, 2), 0x5FFF);
    EXPECT_EQ(leds.config(3, 2), 0x41F7);
    EXPECT_EQ(leds.config(4, 1), 0x4001);
    EXPECT_TRUE(leds.operating());
    // ten Vsyncs, one before each of the first ten transfers; rows on after the eleventh frame
    EXPECT_EQ(leds.vsync_count(), 10u);
    EXPECT_EQ(leds.rows_on_since_frame(), 11u);
    EXPECT_EQ(leds.scan_table(), std::vector<uint8_t>(kScanTable, kScanTable + 24));
    LinkStarts after = link_starts();
    EXPECT_EQ(after.elsewhere, 0u) << "every transfer starts at the scan's sync point";
    EXPECT_EQ(after.while_busy, 0u);
    EXPECT_EQ(leds.frames_completed(), after.at_compare);
}

TEST(FrontDisplay, PictureIsTheFrameAfterGammaAndBrightness) {
    battery_ready();
    struct Case {
        uint8_t setting;     // set with front_display_set_brightness
        int light_level;     // published first when not negative
        uint8_t stored;      // the setting read back and in the file
        unsigned brightness; // in force
    } cases[] = {
        {100, -1, 100, 100}, {40, -1, 40, 40},    {0, -1, 0, 0},     {150, -1, 100, 100},
        {255, 5, 255, 43},   {255, 10, 255, 100}, {255, 0, 255, 25}, {70, 10, 70, 70},
    };
    uint32_t seed = 10;
    for(const Case& c : cases) {
        if(c.light_level >= 0) publish_level(static_cast<uint8_t>(c.light_level));
        front_display_set_brightness(world().display, c.setting);
        EXPECT_EQ(front_display_get_brightness_setting(world().display), c.stored);
        const auto frame = test_frame(seed++);
        front_display_draw(world().display, frame.data());
        EXPECT_TRUE(eventually([&] { return shows(frame, c.brightness); }))
            << "setting " << int(c.setting) << " level " << c.light_level;
        EXPECT_TRUE(eventually([&] {
            return read_text(kConfigFile).find(std::to_string(c.stored)) != std::string::npos;
        })) << read_text(kConfigFile);
    }
    // at full brightness the inverse curve gives the frame's colours back, within the step of
    // the PWM word that truncation chose (wide for the darkest values)
    front_display_set_brightness(world().display, 100);
    const auto frame = test_frame(99);
    front_display_draw(world().display, frame.data());
    ASSERT_TRUE(eventually([&] { return shows(frame, 100); }));
    auto picture = world().board->leds.picture();
    for(unsigned p = 0; p < FRONT_DISPLAY_PIXELS; p++) {
        const uint16_t words[3] = {picture[p].blue, picture[p].green, picture[p].red};
        for(unsigned k = 0; k < 3; k++) {
            const int value = frame[p * 3 + k];
            ASSERT_GE(value, board::led_level_to_8bit(words[k]) - 1) << "pixel " << p;
            ASSERT_LE(value, board::led_level_to_8bit(words[k] == 65535 ? 65535 : words[k] + 1) + 1) << "pixel " << p;
        }
    }
    EXPECT_NE(log_text().find("Brightness 150 is above 100"), std::string::npos);
}

TEST(FrontDisplay, BurstOfFramesKeepsOneInFlightAndShowsTheNewest) {
    battery_ready();
    front_display_set_brightness(world().display, 100);
    std::vector<std::vector<uint8_t>> frames;
    for(uint32_t i = 0; i < 40; i++) frames.push_back(test_frame(200 + i));
    LinkStarts before = link_starts();
    for(const auto& f : frames) front_display_draw(world().display, f.data());
    ASSERT_TRUE(eventually([&] { return shows(frames.back(), 100); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    LinkStarts after = link_starts();
    const uint32_t transfers = after.at_compare - before.at_compare;
    // a transfer waits for the scan's sync point, so frames drawn meanwhile are replaced
    EXPECT_LT(transfers, frames.size());
    EXPECT_GE(transfers, 1u);
    EXPECT_EQ(after.while_busy, 0u) << "at most one frame in flight";
    EXPECT_EQ(after.elsewhere, 0u);
    EXPECT_TRUE(shows(frames.back(), 100)) << "nothing after the newest frame";
}

TEST(FrontDisplay, PowerLineLossStopsAndItsReturnResetsAndWarmsUpAgain) {
    battery_ready();
    auto& leds = world().board->leds;
    front_display_set_brightness(world().display, 100);
    const auto frame = test_frame(300);
    front_display_draw(world().display, frame.data());
    ASSERT_TRUE(eventually([&] { return shows(frame, 100); }));
    const uint32_t vsyncs = leds.vsync_count();

    // something on the board pulls the supply line low: the display stops
    world().board->gpio.drive_external(board::pins::display_power, false);
    ASSERT_TRUE(eventually([&] { return !leds.lit(); }));
    const LinkStarts stopped = link_starts();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(link_starts().at_compare, stopped.at_compare) << "no transfers while off";
    {
        std::lock_guard lock(world().mutex);
        world().power_line.clear();
    }
    // the line comes back: a power reset of the drivers, a new warm-up, the last frame again
    world().board->gpio.release_external(board::pins::display_power);
    ASSERT_TRUE(eventually([&] { return shows(frame, 100); }));
    EXPECT_EQ(leds.vsync_count(), vsyncs + 10);
    std::lock_guard lock(world().mutex);
    const auto& line = world().power_line;
    // high again (released), low for the reset, high again
    ASSERT_GE(line.size(), 3u);
    EXPECT_TRUE(line[0].second);
    EXPECT_FALSE(line[1].second);
    EXPECT_TRUE(line[2].second);
    EXPECT_GE(line[2].first - line[1].first, std::chrono::milliseconds(50));
}

TEST(FrontDisplay, SettingFileRepairs) {
    struct Case {
        const char* text;
        int setting;
        const char* written; // expected in the file afterwards
        const char* logged;
    } cases[] = {
        {"{\"brightness\": 60}", 60, "60", nullptr},
        {"{\"brightness\": 255}", 255, "255", nullptr},
        {"{\"brightness\": 180}", 100, "100", "above 100"},
        {"{\"brightness\": -4}", 255, "255", "outside"},
        {"{\"brightness\": 1e12}", 255, "255", "outside"},
        {"not json at all {", 255, "255", "not a JSON object"},
        {"[1, 2, 3]", 255, "255", "not a JSON object"},
        {"{\"other\": 1}", 255, "255", "No brightness number"},
        {"", 255, "255", nullptr},
    };
    for(const Case& c : cases) {
        write_text(kConfigFile, c.text);
        const size_t log_before = log_text().size();
        int setting = -1;
        as_front_display([&] { setting = front_display_setting_load(); });
        EXPECT_EQ(setting, c.setting) << c.text;
        EXPECT_NE(read_text(kConfigFile).find(c.written), std::string::npos)
            << c.text << " -> " << read_text(kConfigFile);
        if(c.logged) {
            EXPECT_NE(log_text().find(c.logged, log_before), std::string::npos) << c.text;
        }
    }
}

} // namespace
