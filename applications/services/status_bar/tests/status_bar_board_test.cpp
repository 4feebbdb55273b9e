// The status bar service as it runs on the device, on a virtual board with the real power, audio,
// display and GUI services below it and the status bar's pictures on the card: a volume change
// made through the audio service's API travels its announcement, the status bar's loop and the
// GUI to the OLED, whose controller model must show the other sound picture. (The shell has no
// volume command, so the system tests can only set the volume before start.)

#include <audio.h>
#include <back_display.h>
#include <front_display.h>
#include <gui.h>
#include <input.h>
#include <light_sensor.h>
#include <power.h>
#include <status_bar.h>

#include <card_fixture.h>

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int kOledWidth = 160;
constexpr int kOledHeight = 80;
constexpr int kStatusBarLeft = 148;
const char* const kImages = "/ext/apps_assets/status_bar/images/";

struct World {
    board::VirtualBoard* board = nullptr;
    Storage* storage = nullptr;
    Audio* audio = nullptr;
    std::filesystem::path dir;
};

World& world() {
    static World w;
    return w;
}

void start(const char* name, const char* appid, size_t stack, QuonThreadCallback entry) {
    QuonThread* thread = quon_thread_alloc_service(name, stack, entry, nullptr);
    quon_thread_set_appid(thread, appid);
    quon_thread_start(thread);
}

std::vector<uint8_t> built_asset(const std::string& name) {
    std::ifstream file(std::string(STATUS_BAR_ASSETS_DIR) + "/apps_assets/status_bar/images/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Services never end: they run for the whole program, which leaves without tearing them down.
class Services : public ::testing::Environment {
public:
    void SetUp() override {
        World& w = world();
        quon_test::runtime_start();
        w.board = card_board_power_on("status_bar_board_test", &w.dir);
        ASSERT_NE(w.board, nullptr);
        quon_hal_init_early();
        quon_hal_init();
        w.storage = card_storage_start(w.dir / "sd.img");
        ASSERT_NE(w.storage, nullptr);
        for(const char* name : {"ble_6x8.bin", "wifi_8x8.bin", "sound_on_8x8.bin", "sound_off_8x8.bin", "usb_8x12.bin",
                                "battery_8x18.bin", "battery_charging_4x7.bin", "battery_error_2x9.bin"}) {
            const std::vector<uint8_t> data = built_asset(name);
            ASSERT_FALSE(data.empty()) << name << " was not built";
            const std::string path = std::string(kImages) + name;
            storage_test_make_parents(w.storage, path.c_str());
            storage_test_write(w.storage, path.c_str(), data.data(), data.size());
        }
        storage_test_make_parents(w.storage, "/ext/apps_data/back_display/config.json");
        storage_test_write_text(w.storage, "/ext/apps_data/back_display/config.json", "{\"brightness\": 100}");
        quon_record_create(RECORD_LIGHT_SENSOR_EVENTS, quon_pubsub_alloc());
        quon_record_create(RECORD_INPUT_EVENTS, quon_pubsub_alloc());
        start("PowerSrv", "power_srv", 2048, power_srv_app);
        start("AudioSrv", "audio", 2048, audio_srv);
        start("FrontDisplaySrv", "front_display", 4096, front_display_srv);
        start("BackDisplaySrv", "back_display", 4096, back_display_srv);
        start("StatusBarSrv", "status_bar", 2048, status_bar_srv);
        start("Gui", "gui", 8192, gui_srv);
        quon_record_open(RECORD_STATUS_BAR); // waits until the column is on the display
        w.audio = static_cast<Audio*>(quon_record_open(RECORD_AUDIO));
    }

    void TearDown() override {
        const bool passed = ::testing::UnitTest::GetInstance()->Passed();
        std::filesystem::remove_all(world().dir);
        std::printf("[  %s  ] (leaving with the services running)\n", passed ? "PASSED" : "FAILED");
        std::fflush(stdout);
        std::_Exit(passed ? 0 : 1);
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Services);

// The lit pixels of a one-bit indexed picture of the card (palette of two, rows of whole bytes,
// the left pixel in the high bit).
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<bool> lit;
};

Icon icon(const std::string& name) {
    const std::vector<uint8_t> data = built_asset(name);
    Icon out;
    EXPECT_GE(data.size(), 20u);
    EXPECT_EQ(data[1], 0x07) << name << " is not one-bit indexed";
    out.width = data[4] | data[5] << 8;
    out.height = data[6] | data[7] << 8;
    const int stride = data[8] | data[9] << 8;
    auto bright = [&](int index) { return data[12 + index * 4] | data[13 + index * 4] | data[14 + index * 4]; };
    for(int y = 0; y < out.height; y++)
        for(int x = 0; x < out.width; x++) {
            const int bit = (data[20 + y * stride + x / 8] >> (7 - x % 8)) & 1;
            out.lit.push_back(bright(bit) != 0);
        }
    return out;
}

// Whether the OLED shows `icon` (lit where it is lit, dark elsewhere) somewhere in the status
// bar's columns.
bool oled_shows(const Icon& icon) {
    const std::vector<uint8_t> picture = world().board->oled.picture();
    for(int top = 0; top + icon.height <= kOledHeight; top++)
        for(int left = kStatusBarLeft; left + icon.width <= kOledWidth; left++) {
            bool same = true;
            for(int y = 0; y < icon.height && same; y++)
                for(int x = 0; x < icon.width && same; x++)
                    same = (picture[(top + y) * kOledWidth + left + x] >= 8) == icon.lit[y * icon.width + x];
            if(same) return true;
        }
    return false;
}

TEST(StatusBarBoard, SoundPictureFollowsTheVolume) {
    const Icon sound_on = icon("sound_on_8x8.bin");
    const Icon sound_off = icon("sound_off_8x8.bin");
    ASSERT_NE(sound_on.lit, sound_off.lit);
    // A fresh card has volume 1.0.
    EXPECT_TRUE(eventually([&] { return oled_shows(sound_on) && !oled_shows(sound_off); }, 10));
    struct Case {
        float volume;
        const Icon& shown;
        const Icon& hidden;
    };
    for(const Case& c : {Case{0.0f, sound_off, sound_on}, Case{0.05f, sound_on, sound_off},
                         Case{0.0f, sound_off, sound_on}, Case{1.0f, sound_on, sound_off}}) {
        SCOPED_TRACE(c.volume);
        audio_set_volume(world().audio, c.volume);
        EXPECT_TRUE(eventually([&] { return oled_shows(c.shown) && !oled_shows(c.hidden); }, 10));
    }
}

} // namespace
