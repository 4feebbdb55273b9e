// The back display service over the host hardware layer over the board's OLED controller model,
// with the storage service on the board's card for the setting. The board's own tearing signal
// is stopped: the test raises each panel refresh edge itself, so it decides what falls between
// two edges. The test also stands in for the light sensor (record "light_sensor_events").

#include "../back_display_i.h"

#include <storage.h>
#include <storage_card.h>
#include <storages/sd_block_device.h>

#include <board.h>
#include <board_fixture.h>
#include <board_pins.h>
#include <quon_hal.h>
#include <virtual_board.h>

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_test/log_capture.h>
#include <quon_test/runtime.h>
#include <card_fixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

board::VirtualBoard* g_board = nullptr;
Storage* g_storage = nullptr;
QuonPubSub* g_light_events = nullptr;
quon_test::LogCapture g_log;

std::string take_log() {
    return g_log.take();
}

class BoardWithCard : public ::testing::Environment {
public:
    void SetUp() override {
        quon_test::runtime_start();
        g_board = card_board_power_on("back_display_test", &dir_);
        ASSERT_NE(g_board, nullptr);
        g_board->stop(); // no free-running tearing signal: the tests raise each edge
        quon_hal_init_early();
        quon_hal_init();
        g_storage = card_storage_start(dir_ / "sd.img");
        ASSERT_NE(g_storage, nullptr);
        g_light_events = quon_pubsub_alloc();
        quon_record_create(RECORD_LIGHT_SENSOR_EVENTS, g_light_events);
        g_log.start();
    }
    void TearDown() override {
        g_log.stop();
        board_power_off();
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_;
};

[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new BoardWithCard);

constexpr const char* kConfigFile = "/ext/apps_data/back_display/config.json";

/// Runs `body` in a runtime thread whose "/data" is the back display's folder.
void as_back_display(std::function<void()> body) {
    runtime_test::run_as_app("back_display", std::move(body), "BackDisplayTest");
}

void write_text(const char* path, const std::string& text) {
    // the service's folder exists only once something of the service has run: make it
    storage_test_make_parents(g_storage, path);
    storage_test_write_text(g_storage, path, text);
}

std::string read_text(const char* path) {
    return storage_test_read_text(g_storage, path);
}

/// A 160 × 80 grey frame.
std::vector<uint8_t> frame_of(const std::function<uint8_t(unsigned x, unsigned y)>& grey) {
    std::vector<uint8_t> frame(BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT);
    for(unsigned y = 0; y < BACK_DISPLAY_HEIGHT; y++)
        for(unsigned x = 0; x < BACK_DISPLAY_WIDTH; x++) frame[y * BACK_DISPLAY_WIDTH + x] = grey(x, y);
    return frame;
}

/// What the panel shows for a frame: each pixel's top four bits.
std::vector<uint8_t> shown(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> picture(frame.size());
    for(size_t i = 0; i < frame.size(); i++) picture[i] = frame[i] >> 4;
    return picture;
}

void tearing_edge() {
    g_board->gpio.drive_external(board::pins::oled_fr, true);
    g_board->gpio.drive_external(board::pins::oled_fr, false);
}

/// The service as it runs on the device: start-up in a thread with the service's folder, then
/// its loop, until the test ends.
class BackDisplayService : public ::testing::Test {
protected:
    void SetUp() override {
        as_back_display([] { storage_simply_remove(g_storage, kConfigFile); });
        take_log();
    }
    void TearDown() override { stop(); }

    void start() {
        thread_ = quon_thread_alloc_ex(
            "BackDisplaySrv", 8192,
            [](void* context) -> int32_t {
                auto* self = static_cast<BackDisplayService*>(context);
                BackDisplaySrv* display = back_display_alloc();
                self->display_.store(display);
                quon_event_loop_run(display->event_loop);
                back_display_free(display);
                return 0;
            },
            this);
        quon_thread_set_appid(thread_, "back_display");
        quon_thread_start(thread_);
        ASSERT_TRUE(eventually([&] { return display_.load() != nullptr; }));
    }
    void stop() {
        if(thread_ == nullptr) return;
        quon_event_loop_stop(display_.load()->event_loop);
        quon_thread_join(thread_);
        quon_thread_free(thread_);
        thread_ = nullptr;
        display_.store(nullptr);
    }
    BackDisplaySrv* display() { return display_.load(); }
    void publish_level(uint8_t level) {
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
        quon_pubsub_publish(g_light_events, &event);
    }

    QuonThread* thread_ = nullptr;
    std::atomic<BackDisplaySrv*> display_{nullptr};
};

TEST(BackDisplayContrast, Formulas) {
    const struct {
        uint8_t setting, contrast;
    } settings[] = {{0, 1}, {1, 2}, {50, 59}, {99, 116}, {100, 118}, {101, 118}, {200, 118}};
    for(const auto& c : settings) EXPECT_EQ(back_display_contrast_from_setting(c.setting), c.contrast) << +c.setting;
    // truncate(1.3242648^L × 7.1433773)
    const uint8_t levels[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
    for(uint8_t level = 0; level <= 10; level++)
        EXPECT_EQ(back_display_contrast_from_level(level), levels[level]) << +level;
    EXPECT_EQ(back_display_contrast_from_level(200), 118);
}

TEST_F(BackDisplayService, PacksPairsAndSendsOnlyTheLastFrameAtTheEdge) {
    start();
    EXPECT_TRUE(g_board->oled.lit());
    const std::vector<uint8_t> blank(BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT, 0);
    ASSERT_EQ(g_board->oled.picture(), blank);

    // the left pixel's top nibble goes low, the right one's high: 0x1F, 0xE0 -> 0xE1
    const auto first = frame_of([](unsigned x, unsigned y) -> uint8_t { return x % 2 ? 0xE0 : 0x1F; });
    const auto second = frame_of([](unsigned x, unsigned y) { return static_cast<uint8_t>((x + 3 * y) * 5); });
    back_display_draw(display(), first.data());
    back_display_draw(display(), second.data());
    // nothing reaches the panel before its refresh edge
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_board->oled.picture(), blank);

    tearing_edge();
    EXPECT_TRUE(eventually([&] { return g_board->oled.picture() == shown(second); }));

    // a pair on its own: grey 0x1F left of 0xE0 is the RAM byte 0xE1
    back_display_draw(display(), first.data());
    tearing_edge();
    EXPECT_TRUE(eventually([&] { return g_board->oled.pixel(0, 0) == 0x1 && g_board->oled.pixel(1, 0) == 0xE; }));
    EXPECT_EQ(g_board->oled.picture(), shown(first));
}

TEST_F(BackDisplayService, EdgeWithoutNewFrameSendsNothing) {
    start();
    const auto frame = frame_of([](unsigned x, unsigned) { return static_cast<uint8_t>(x); });
    back_display_draw(display(), frame.data());
    tearing_edge();
    ASSERT_TRUE(eventually([&] { return g_board->oled.picture() == shown(frame); }));

    // mark the panel's RAM behind the service's back: a resend would overwrite the mark
    const uint8_t window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F}, mark = 0xFF;
    g_board->oled.spi_bytes(window, sizeof(window), false);
    g_board->oled.spi_bytes(&mark, 1, true);
    tearing_edge();
    // events are handled in order: once the brightness is applied, the edge has been handled
    back_display_set_brightness(display(), 50);
    ASSERT_TRUE(eventually([&] { return g_board->oled.contrast() == 59; }));
    EXPECT_EQ(g_board->oled.pixel(0, 0), 0xF);
    EXPECT_EQ(g_board->oled.pixel(1, 0), 0xF);
}

TEST_F(BackDisplayService, BrightnessSettingAndAutomaticContrast) {
    start();
    EXPECT_EQ(back_display_get_brightness(display()), BACK_DISPLAY_BRIGHTNESS_AUTO);
    EXPECT_EQ(g_board->oled.contrast(), 7); // level 0 until the light sensor says otherwise
    publish_level(10);
    EXPECT_TRUE(eventually([&] { return g_board->oled.contrast() == 118; }));

    back_display_set_brightness(display(), 50);
    EXPECT_TRUE(eventually([&] { return g_board->oled.contrast() == 59; }));
    EXPECT_TRUE(eventually([&] { return read_text(kConfigFile).find("50") != std::string::npos; }));
    publish_level(3); // a fixed setting ignores the light
    back_display_set_brightness(display(), 150);
    EXPECT_TRUE(eventually([&] { return g_board->oled.contrast() == 118; }));
    EXPECT_EQ(back_display_get_brightness(display()), 100);

    back_display_set_brightness(display(), BACK_DISPLAY_BRIGHTNESS_AUTO);
    EXPECT_TRUE(eventually([&] { return g_board->oled.contrast() == 16; })); // level 3
    EXPECT_TRUE(eventually([&] { return read_text(kConfigFile).find("255") != std::string::npos; }));

    // the setting survives a restart of the service
    back_display_set_brightness(display(), 20);
    ASSERT_TRUE(eventually([&] { return read_text(kConfigFile).find("20") != std::string::npos; }));
    stop();
    start();
    EXPECT_EQ(back_display_get_brightness(display()), 20);
    EXPECT_EQ(g_board->oled.contrast(), back_display_contrast_from_setting(20));
}

TEST_F(BackDisplayService, BadSettingsFileGivesAutomatic) {
    const std::string files[] = {"{\"brightness\": 300}", "{\"brightness\": -4}", "not json at all {",
                                 "{\"brightness\": \"high\"}"};
    for(const std::string& text : files) {
        as_back_display([&] { write_text(kConfigFile, text); });
        take_log();
        start();
        EXPECT_EQ(back_display_get_brightness(display()), BACK_DISPLAY_BRIGHTNESS_AUTO) << text;
        EXPECT_EQ(g_board->oled.contrast(), 7) << text;
        stop();
        EXPECT_NE(take_log().find("BackDisplay"), std::string::npos) << "not logged: " << text;
    }
}

} // namespace
