// The GUI service as it runs on the device, on a virtual board with the real display services
// below it: a scene drawn through the GUI's API must reach the LED matrix and the OLED as their
// chip models show them (not the GUI's own buffers). The captures of both are written as PNG
// files beside the test's log for a look by eye (GUI_BOARD_TEST_CAPTURES=DIR keeps a copy).

#include "../gui_i.h"

#include <back_display.h>
#include <front_display.h>
#include <light_sensor.h>
#include <power.h>

#include <board_fixture.h>
#include <card_fixture.h>
#include <png_capture.h>

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

struct World {
    board::VirtualBoard* board = nullptr;
    Storage* storage = nullptr;
    QuonThread* gui_thread = nullptr;
    Gui* gui = nullptr;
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

// Services never end: they run for the whole program, which leaves without tearing them down.
class Services : public ::testing::Environment {
public:
    void SetUp() override {
        World& w = world();
        quon_test::runtime_start();
        w.board = card_board_power_on("gui_board_test", &w.dir);
        ASSERT_NE(w.board, nullptr);
        quon_hal_init_early();
        quon_hal_init();
        w.storage = card_storage_start(w.dir / "sd.img");
        ASSERT_NE(w.storage, nullptr);
        // Both displays at full brightness, so the LED levels give back the GUI's colours.
        for(const char* path :
            {"/ext/apps_data/front_display/config.json", "/ext/apps_data/back_display/config.json"}) {
            storage_test_make_parents(w.storage, path);
            storage_test_write_text(w.storage, path, "{\"brightness\": 100}");
        }
        quon_record_create(RECORD_LIGHT_SENSOR_EVENTS, quon_pubsub_alloc());
        quon_record_create(RECORD_INPUT_EVENTS, quon_pubsub_alloc());
        start("PowerSrv", "power_srv", 2048, power_srv_app);
        start("FrontDisplaySrv", "front_display", 4096, front_display_srv);
        start("BackDisplaySrv", "back_display", 4096, back_display_srv);
        quon_record_open(RECORD_FRONT_DISPLAY); // waits until both exist
        quon_record_open(RECORD_BACK_DISPLAY);

        w.gui_thread = quon_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
        quon_thread_set_appid(w.gui_thread, "gui");
        quon_thread_start(w.gui_thread);
        w.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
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

Widget* box(Widget* parent, int32_t x, int32_t y, int32_t w, int32_t h, Color color) {
    Widget* widget = widget_alloc(parent);
    widget_set_pos(widget, x, y);
    widget_set_width(widget, w);
    widget_set_height(widget, h);
    widget_set_background_color(widget, color, 1.0f);
    return widget;
}

// The LED matrix as 8-bit blue, green, red, like the GUI's front buffer.
std::vector<uint8_t> leds_shown() {
    auto picture = world().board->leds.picture();
    std::vector<uint8_t> frame;
    for(const auto& led : picture) {
        frame.push_back(board::led_level_to_8bit(led.blue));
        frame.push_back(board::led_level_to_8bit(led.green));
        frame.push_back(board::led_level_to_8bit(led.red));
    }
    return frame;
}

// A 4 × 4 image in the toolkit's binary format, RGB888: pixel (x, y) is blue 10 * x, green
// 10 * y, red 200.
std::vector<uint8_t> image_bin() {
    std::vector<uint8_t> file = {0x19, UI_COLOR_FORMAT_RGB888, 0, 0, 4, 0, 4, 0, 12, 0, 0, 0};
    for(uint8_t y = 0; y < 4; y++)
        for(uint8_t x = 0; x < 4; x++) file.insert(file.end(), {uint8_t(10 * x), uint8_t(10 * y), 200});
    return file;
}

TEST(GuiBoard, DrawnSceneReachesBothDisplays) {
    World& w = world();
    Gui* gui = w.gui;
    std::vector<uint8_t> front(72 * 16 * 3), back(160 * 80);
    const std::vector<uint8_t> bin = image_bin();
    storage_test_make_parents(w.storage, "/ext/apps_assets/gui_test/images/block_4x4.bin");
    storage_test_write(w.storage, "/ext/apps_assets/gui_test/images/block_4x4.bin", bin.data(), bin.size());
    gui_lock(gui);
    // Images come from the card through drive 'C', with or without the letter.
    ui_obj_t* image = ui_image_create(
        widget_get_obj(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront)));
    EXPECT_FALSE(ui_image_set_src_path(image, "/ext/apps_assets/gui_test/images/missing_4x4.bin"));
    EXPECT_TRUE(ui_image_is_placeholder(image));
    EXPECT_TRUE(ui_image_set_src_path(image, "C:/ext/apps_assets/gui_test/images/block_4x4.bin"));
    EXPECT_TRUE(ui_image_set_src_path(image, "/ext/apps_assets/gui_test/images/block_4x4.bin"));
    EXPECT_FALSE(ui_image_is_placeholder(image));
    ui_obj_set_pos(image, 64, 8);
    // Front: red, green and blue blocks and a grey label-free box on black.
    Widget* front_main = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
    box(front_main, 0, 0, 8, 16, Color{255, 0, 0});
    box(front_main, 10, 2, 8, 8, Color{0, 255, 0});
    box(front_main, 20, 4, 8, 8, Color{0, 0, 255});
    box(front_main, 40, 0, 32, 4, Color{0x80, 0x80, 0x80});
    // Back: the whole Main layer white, a black box in it, and a System-layer mark in the status
    // bar's columns.
    Widget* back_main = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
    Widget* page = widget_alloc(back_main);
    widget_set_background_color(page, Color{255, 255, 255}, 1.0f);
    box(page, 10, 10, 20, 20, Color{0, 0, 0});
    Widget* back_system = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdBack);
    box(back_system, 150, 70, 8, 8, Color{0x80, 0x80, 0x80});
    gui_unlock(gui);

    // The GUI redraws within 16 ms; the LEDs and the panel follow at their own pace.
    auto copy_buffers = [&] {
        gui_lock(gui);
        std::memcpy(front.data(), gui_display_get_frame_buffer(gui, GuiDisplayIdFront), front.size());
        std::memcpy(back.data(), gui_display_get_frame_buffer(gui, GuiDisplayIdBack), back.size());
        gui_unlock(gui);
    };
    auto oled_matches = [&] {
        auto picture = w.board->oled.picture();
        for(size_t i = 0; i < back.size(); i++)
            if(picture[i] != back[i] >> 4) return false;
        return true;
    };
    // The buffers hold the scene: blue, green, red byte order on the front (and the image's pixel
    // (3, 2) at (67, 10)), 148 white columns on the back with the status bar's columns left to
    // the System layer.
    auto front_px = [&](int x, int y) {
        const uint8_t* p = &front[(y * 72 + x) * 3];
        return std::vector<uint8_t>(p, p + 3);
    };
    auto scene_drawn = [&] {
        return front_px(0, 0) == std::vector<uint8_t>{0, 0, 255} &&
               front_px(12, 4) == std::vector<uint8_t>{0, 255, 0} &&
               front_px(22, 6) == std::vector<uint8_t>{255, 0, 0} && front_px(9, 0) == std::vector<uint8_t>{0, 0, 0} &&
               back[0 * 160 + 147] == 255 && back[0 * 160 + 148] == 0 && back[20 * 160 + 20] == 0 &&
               back[74 * 160 + 154] == 0x80 && front_px(67, 10) == std::vector<uint8_t>{30, 20, 200};
    };
    EXPECT_TRUE(eventually(
        [&] {
            copy_buffers();
            return scene_drawn() && leds_shown() == front && oled_matches();
        },
        10.0));
    EXPECT_TRUE(scene_drawn());
    EXPECT_EQ(leds_shown(), front);
    EXPECT_TRUE(oled_matches());

    std::string error;
    EXPECT_TRUE(board::capture_led_matrix(w.board->leds, (w.dir / "front.png").string(), 8, &error)) << error;
    EXPECT_TRUE(board::capture_oled(w.board->oled, (w.dir / "back.png").string(), 4, &error)) << error;
    if(const char* keep = std::getenv("GUI_BOARD_TEST_CAPTURES")) {
        std::filesystem::copy_file(w.dir / "front.png", std::filesystem::path(keep) / "front.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(w.dir / "back.png", std::filesystem::path(keep) / "back.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

} // namespace
