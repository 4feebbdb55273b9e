#pragma once

// One virtual board and the services the front display needs, running for the whole test
// program (services never end): the storage service on the board's card, the power service on
// its charger, the hardware layer's LED link and scan over the LED matrix model, which decodes
// the bit stream back into what the LEDs show. The board starts without a battery, so the
// display waits for it. Light levels come from the light sensor service on the board's sensor
// model, or, with FRONT_DISPLAY_TEST_LIGHT_EVENTS, from the test's own pubsub under the light
// sensor's record (so a level arrives exactly when a test publishes it).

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
#include <card_fixture.h>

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

using Clock = std::chrono::steady_clock;

constexpr const char* kConfigFile = "/ext/apps_data/front_display/config.json";
constexpr uint8_t kScanTable[24] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
                                    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

struct LinkStarts {
    uint32_t at_compare = 0, elsewhere = 0, while_busy = 0;
};

inline LinkStarts link_starts() {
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

inline World& world() {
    static World w;
    return w;
}

inline void capture_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard lock(world().mutex);
    world().log.append(reinterpret_cast<const char*>(data), size);
}

inline std::string log_text() {
    std::lock_guard lock(world().mutex);
    return world().log;
}

inline void write_text(const char* path, const std::string& text) {
    storage_test_write_text(world().storage, path, text);
}

inline std::string read_text(const char* path) {
    return storage_test_read_text(world().storage, path);
}

/// Runs `body` in a runtime thread whose "/data" is the front display's folder.
inline void as_front_display(std::function<void()> body) {
    runtime_test::run_as_app("front_display", std::move(body), "FrontDisplayTest", 8192);
}

class Services : public ::testing::Environment {
public:
    void SetUp() override {
        World& w = world();
        quon_test::runtime_start();
        w.board = card_board_power_on("front_display_test", &w.dir);
        ASSERT_NE(w.board, nullptr);
        w.board->state.update(board::Change::Power, [](board::Surroundings& s) { s.battery_present = false; });
        w.board->gpio.add_listener(board::pins::display_power, [](unsigned, bool level) {
            std::lock_guard lock(world().mutex);
            world().power_line.push_back({Clock::now(), level});
        });
        quon_hal_init_early();
        quon_hal_init();
        quon_log_add_handler(QuonLogHandler{capture_log, nullptr});
        w.storage = card_storage_start(w.dir / "sd.img");
        ASSERT_NE(w.storage, nullptr);
        // a setting that is not a number: the service starts automatic and repairs the file
        storage_common_mkdir(w.storage, "/ext/apps_data");
        storage_common_mkdir(w.storage, "/ext/apps_data/front_display");
        write_text(kConfigFile, "{\"brightness\": \"bright\"}");
        start("PowerSrv", "power_srv", 2048, power_srv_app);
#ifdef FRONT_DISPLAY_TEST_LIGHT_EVENTS
        w.light_events = quon_pubsub_alloc();
        quon_record_create(RECORD_LIGHT_SENSOR_EVENTS, w.light_events);
#else
        start("LightSensorSrv", "light_sensor", 1024, light_sensor_srv);
#endif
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

inline ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Services);

/// A frame of `seed`'s own colours with black pixels and single-channel pixels among them.
inline std::vector<uint8_t> test_frame(uint32_t seed) {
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

inline uint16_t pwm_of(uint8_t value, unsigned brightness) {
    const uint32_t scale = (brightness > 100 ? 100 : brightness) * 65535u / 100u;
    return static_cast<uint16_t>(static_cast<float>(scale) *
                                 std::pow(static_cast<float>(value) / 255.0f, 1.0f / 0.35f));
}

/// Whether the LEDs show `frame` at `brightness` per cent: exact PWM words.
inline bool shows(const std::vector<uint8_t>& frame, unsigned brightness) {
    auto picture = world().board->leds.picture();
    for(unsigned p = 0; p < FRONT_DISPLAY_PIXELS; p++) {
        const auto& led = picture[p];
        if(led.blue != pwm_of(frame[p * 3], brightness) || led.green != pwm_of(frame[p * 3 + 1], brightness) ||
           led.red != pwm_of(frame[p * 3 + 2], brightness))
            return false;
    }
    return true;
}

inline void battery_ready() {
    world().board->state.update(board::Change::Power, [](board::Surroundings& s) { s.battery_present = true; });
    ASSERT_TRUE(eventually([] { return world().board->leds.lit(); }, 10.0));
}

inline void publish_level(uint8_t level) {
    LightSensorEvent event{LightSensorEventTypeLightLevelChanged, level};
    quon_pubsub_publish(world().light_events, &event);
}
