// The front display service on a virtual board: the storage service on the board's card, the
// power service on its charger, the hardware layer's LED link and scan over the LED matrix
// model, which decodes the bit stream back into what the LEDs show. The light sensor's record is
// the test's own pubsub, so light levels arrive exactly when a test publishes them. The board
// starts without a battery: the display waits for it.

#include "../front_display_i.h"

#include <light_sensor.h>
#include <storage.h>
#include <storage_card.h>
#include <storages/sd_block_device.h>

#include <board.h>
#include <board_pins.h>
#include <png_capture.h>
#include <quon_hal.h>
#include <quon_hal_host.h>
#include <virtual_board.h>

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& condition, double seconds = 5.0) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while(Clock::now() < end) {
        if(condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

constexpr const char* kConfigFile = "/ext/apps_data/front_display/config.json";
constexpr uint8_t kScanTable[24] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
                                    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

struct LinkStarts {
    uint32_t at_compare = 0, elsewhere = 0, while_busy = 0;
};

LinkStarts link_starts() {
    LinkStarts s;
    quon_hal_host_led_link_starts(&s.at_compare, &s.elsewhere, &s.while_busy);
    return s;
}

// One board and one set of running services for the whole program (services never end).
struct World {
    board::VirtualBoard* board = nullptr;
    Storage* storage = nullptr;
    QuonPubSub* light_events = nullptr;
    FrontDisplaySrv* display = nullptr;
    std::filesystem::path dir;
    std::mutex mutex;
    std::string log;
    // the display power line's level changes, with the time each happened
    std::vector<std::pair<Clock::time_point, bool>> power_line;
};

World& world() {
    static World w;
    return w;
}

void capture_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard lock(world().mutex);
    world().log.append(reinterpret_cast<const char*>(data), size);
}

std::string log_text() {
    std::lock_guard lock(world().mutex);
    return world().log;
}

void write_text(const char* path, const std::string& text) {
    File* file = storage_file_alloc(world().storage);
    ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    ASSERT_EQ(storage_file_write(file, text.data(), text.size()), text.size());
    storage_file_free(file);
}

std::string read_text(const char* path) {
    File* file = storage_file_alloc(world().storage);
    std::string text;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        char buffer[256];
        size_t got;
        while((got = storage_file_read(file, buffer, sizeof(buffer))) > 0) text.append(buffer, got);
    }
    storage_file_free(file);
    return text;
}

/// Runs `body` in a runtime thread whose "/data" is the front display's folder.
void as_front_display(std::function<void()> body) {
    QuonThread* thread = quon_thread_alloc_ex(
        "FrontDisplayTest", 8192,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        &body);
    quon_thread_set_appid(thread, "front_display");
    quon_thread_start(thread);
    quon_thread_join(thread);
    quon_thread_free(thread);
}

class Services : public ::testing::Environment {
public:
    void SetUp() override {
        World& w = world();
        quon_test::runtime_start();
        char folder[] = "/tmp/front-display-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        w.dir = folder;
        std::vector<std::string> args = {
            "front_display_test",         "--state",    w.dir.string(), "--sd-sectors", "1228800", "--log-file",
            (w.dir / "log.txt").string(), "--no-coproc"};
        std::vector<char*> argv;
        for(auto& a : args) argv.push_back(a.data());
        board_configure(static_cast<int>(argv.size()), argv.data());
        board_power_on();
        w.board = board::powered_board();
        ASSERT_NE(w.board, nullptr);
        w.board->state.update(board::Change::Power, [](board::Surroundings& s) { s.battery_present = false; });
        w.board->gpio.add_listener(board::pins::display_power, [](unsigned, bool level) {
            std::lock_guard lock(world().mutex);
            world().power_line.push_back({Clock::now(), level});
        });
        quon_hal_init_early();
        quon_hal_init();
        quon_log_add_handler(QuonLogHandler{capture_log, nullptr});
        ASSERT_TRUE(storage_card_provision_layout((w.dir / "sd.img").c_str(), 0));
        storage_block_device_set(nullptr);
        start("StorageSrv", "storage", 8192, storage_srv);
        w.storage = static_cast<Storage*>(quon_record_open(RECORD_STORAGE));
        // a setting that is not a number: the service starts automatic and repairs the file
        storage_common_mkdir(w.storage, "/ext/apps_data");
        storage_common_mkdir(w.storage, "/ext/apps_data/front_display");
        write_text(kConfigFile, "{\"brightness\": \"bright\"}");
        start("PowerSrv", "power_srv", 2048, power_srv_app);
        w.light_events = quon_pubsub_alloc();
        quon_record_create(RECORD_LIGHT_SENSOR_EVENTS, w.light_events);
        start("FrontDisplaySrv", "front_display", 4096, front_display_srv);
        w.display = static_cast<FrontDisplaySrv*>(quon_record_open(RECORD_FRONT_DISPLAY));
    }

    void TearDown() override {
        // the services are still running: leave without tearing the board down under them
        const bool passed = ::testing::UnitTest::GetInstance()->Passed();
        std::filesystem::remove_all(world().dir);
        std::printf("[  %s  ] (leaving with the services running)\n", passed ? "PASSED" : "FAILED");
        std::fflush(stdout);
        std::_Exit(passed ? 0 : 1);
    }

private:
    static void start(const char* name, const char* appid, size_t stack, QuonThreadCallback entry) {
        QuonThread* thread = quon_thread_alloc_service(name, stack, entry, nullptr);
        quon_thread_set_appid(thread, appid);
        quon_thread_start(thread);
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Services);

/// A frame of `seed`'s own colours with black pixels and single-channel pixels among them.
std::vector<uint8_t> test_frame(uint32_t seed) {
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    uint32_t x = seed * 2654435761u + 1;
    for(auto& byte : frame) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(x >> 16);
    }
    for(unsigned p = seed % 7; p < FRONT_DISPLAY_PIXELS; p += 13)
        frame[p * 3] = frame[p * 3 + 1] = frame[p * 3 + 2] = 0;
    for(unsigned p = seed % 5; p < FRONT_DISPLAY_PIXELS; p += 17) frame[p * 3] = frame[p * 3 + 2] = 0;
    frame[0] = 255; // full level on one channel
    return frame;
}

uint16_t pwm_of(uint8_t value, unsigned brightness) {
    const uint32_t scale = (brightness > 100 ? 100 : brightness) * 65535u / 100u;
    return static_cast<uint16_t>(static_cast<float>(scale) *
                                 std::pow(static_cast<float>(value) / 255.0f, 1.0f / 0.35f));
}

/// Whether the LEDs show `frame` at `brightness` per cent: exact PWM words.
bool shows(const std::vector<uint8_t>& frame, unsigned brightness) {
    auto picture = world().board->leds.picture();
    for(unsigned p = 0; p < FRONT_DISPLAY_PIXELS; p++) {
        const auto& led = picture[p];
        if(led.blue != pwm_of(frame[p * 3], brightness) || led.green != pwm_of(frame[p * 3 + 1], brightness) ||
           led.red != pwm_of(frame[p * 3 + 2], brightness))
            return false;
    }
    return true;
}

void battery_ready() {
    world().board->state.update(board::Change::Power, [](board::Surroundings& s) { s.battery_present = true; });
    ASSERT_TRUE(eventually([] { return world().board->leds.lit(); }, 10.0));
}

void publish_level(uint8_t level) {
    LightSensorEvent event{LightSensorEventTypeLightLevelChanged, level};
    quon_pubsub_publish(world().light_events, &event);
}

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
