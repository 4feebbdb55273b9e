/*
 * Sets up one powered virtual board, storage on an image in the board's directory, the toolkit on
 * a tick the tests drive, and two displays whose frame buffers the tests read back pixel by pixel.
 * ModulesEnvironment builds all of this once before the first test and powers it off after the
 * last. run executes each test body on a runtime thread and then empties both screens. advance,
 * refresh and the pixel readers all work on the shared g_ms counter and the two buffers.
 */
#include "modules_fixture.h"

#include "../../gui_i.h"

#include <gui_addons/gui_fs.h>
#include <gui_addons/gui_theme.h>

#include <board.h>
#include <quon_hal.h>

#include <quon_test/runtime.h>

#include <filesystem>

namespace modules_test {

Storage* g_storage = nullptr;
// Returned by the toolkit's tick hook, so time moves only when advance adds to it.
uint32_t g_ms = 1000;
ui_display_t* g_front = nullptr;
ui_display_t* g_back = nullptr;

namespace {

// Front pixels take three bytes each and back pixels one grey byte; the displays draw straight
// into these vectors, which front_px and back_px read.
std::vector<uint8_t> g_front_buf(72 * 16 * 3);
std::vector<uint8_t> g_back_buf(160 * 80);

// Reports each flush as done at once, because the pixels are already in the buffer.
void flush_ready(ui_display_t* disp, const ui_area_t*, uint8_t*, void*) {
    ui_display_flush_ready(disp);
}

class ModulesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        quon_test::runtime_start(quon_test::Faults::Report);
        board::VirtualBoard* board = card_board_power_on("gui_modules_test", &dir_);
        ASSERT_NE(board, nullptr);
        quon_hal_init_early();
        quon_hal_init();
        // The storage image lives in the board's directory, which TearDown removes.
        g_storage = card_storage_start(dir_ / "sd.img");
        ASSERT_NE(g_storage, nullptr);

        ui_hooks_t hooks{};
        hooks.tick_get = [](void*) { return g_ms; };
        ui_init(&hooks);
        gui_fs_register(gui_storage_fs_backend());
        g_front = ui_display_create(72, 16, UI_COLOR_FORMAT_RGB888, g_front_buf.data(), flush_ready, nullptr);
        ui_display_set_theme(g_front, gui_theme_get(GuiThemeDisplayFront));
        g_back = ui_display_create(160, 80, UI_COLOR_FORMAT_L8, g_back_buf.data(), flush_ready, nullptr);
        ui_display_set_theme(g_back, gui_theme_get(GuiThemeDisplayBack));
    }
    void TearDown() override {
        board_power_off();
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_;
};

// Registered during static initialisation; gtest takes ownership and calls SetUp before the first
// test.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ModulesEnvironment);

} // namespace

void run(const std::function<void()>& body) {
    runtime_test::run_in_thread(
        [&] {
            body();
            // Cleaning both active screens after the body removes whatever the test left behind,
            // so each test starts on empty screens.
            ui_obj_clean(ui_display_get_screen_active(g_front));
            ui_obj_clean(ui_display_get_screen_active(g_back));
            refresh();
            return 0;
        },
        "ModulesTest", 16384);
}

Widget* front_root() {
    return widget_from_obj(ui_display_get_screen_active(g_front));
}

Widget* back_root() {
    return widget_from_obj(ui_display_get_screen_active(g_back));
}

void advance(uint32_t ms) {
    // Steps one millisecond at a time, so each timer due in between fires at its own tick.
    for(uint32_t i = 0; i < ms; i++) {
        g_ms++;
        ui_timer_handler();
    }
}

void refresh() {
    ui_display_refresh_now(g_front);
    ui_display_refresh_now(g_back);
}

uint32_t front_px(int x, int y) {
    const uint8_t* p = &g_front_buf[size_t(y * 72 + x) * 3];
    // Bytes are stored blue, green, red: the bytes 0x56, 0x34, 0x12 read as 0x123456.
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint8_t back_px(int x, int y) {
    return g_back_buf[size_t(y * 160 + x)];
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    storage_test_make_parents(g_storage, path.c_str());
    storage_test_write(g_storage, path.c_str(), data.data(), data.size());
}

std::vector<uint8_t> anim_file(uint32_t fps, uint32_t bpp, uint32_t width, uint32_t height, uint32_t frames,
                               const std::vector<uint32_t>& colors) {
    std::vector<uint8_t> bytes;
    // The header is seven 32-bit words, each written least significant byte first.
    for(uint32_t v : {105u, 0u, fps, bpp, width, height, frames})
        for(int i = 0; i < 4; i++) bytes.push_back(uint8_t(v >> (8 * i)));
    for(uint32_t f = 0; f < frames; f++) {
        // colors must not be empty once frames > 0, since the index is taken modulo its size.
        const uint32_t c = colors[f % colors.size()];
        for(uint32_t p = 0; p < width * height; p++) {
            if(bpp == 3)
                bytes.insert(bytes.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)}); // blue, green, red
            else
                bytes.push_back(uint8_t(c));
        }
    }
    return bytes;
}

} // namespace modules_test
