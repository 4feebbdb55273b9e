/*
 * A global test environment brings up the runtime, a powered virtual board, the storage service on
 * a card image and the toolkit. The toolkit's tick reads a counter that only advance() moves, and
 * its file driver runs over the storage service. It then creates the 72 x 16 RGB888 front display
 * before the 160 x 80 grey back display, each rendering straight into a fixed buffer. Tests read
 * their pixels from those buffers. run() executes a body in a runtime thread and then empties both
 * screens. The write helpers put animation and picture files on the card for widgets to load.
 */
#include "widgets_fixture.h"

#include <storage.h>

#include <card_fixture.h>

#include <gui_addons/gui_fs.h>
#include <gui_addons/gui_theme.h>

#include <board.h>
#include <quon_hal.h>

#include <quon_test/runtime.h>

#include <filesystem>

namespace kivo_widgets_test {

ui_display_t* g_front = nullptr;
ui_display_t* g_back = nullptr;

namespace {

Storage* g_storage = nullptr;
// The toolkit's clock: hooks.tick_get returns it, and only advance() increments it.
uint32_t g_ms = 1000;
// 72 * 16 * 3 = 3456 bytes for RGB888, and 160 * 80 = 12800 one-byte grey pixels below.
std::vector<uint8_t> g_front_buf(72 * 16 * 3);
std::vector<uint8_t> g_back_buf(160 * 80);

// Flushing is reported complete at once, because tests read the pixels straight from the render
// buffers.
void flush_ready(ui_display_t* disp, const ui_area_t*, uint8_t*, void*) {
    ui_display_flush_ready(disp);
}

// The GUI's drive C over the storage service's files, as the GUI service gives it.
int32_t result(File* file) {
    return static_cast<int32_t>(storage_file_get_error(file));
}

// The open callback only opens existing files and frees the handle again if opening fails. Every
// other file callback returns the storage error left by its call, converted by result().
const GuiFsBackend kBackend = {
    [](const char* path, bool read_write, void*) -> void* {
        File* file = storage_file_alloc(g_storage);
        if(storage_file_open(file, path, read_write ? FSAM_READ_WRITE : FSAM_READ, FSOM_OPEN_EXISTING)) return file;
        storage_file_free(file);
        return nullptr;
    },
    [](void* f, void*) {
        storage_file_close(static_cast<File*>(f));
        // The status is read after closing but before freeing, while the handle still exists.
        const int32_t status = result(static_cast<File*>(f));
        storage_file_free(static_cast<File*>(f));
        return status;
    },
    [](void* f, void* buffer, uint32_t size, uint32_t* read, void*) {
        *read = uint32_t(storage_file_read(static_cast<File*>(f), buffer, size));
        return result(static_cast<File*>(f));
    },
    [](void* f, const void* buffer, uint32_t size, uint32_t* written, void*) {
        *written = uint32_t(storage_file_write(static_cast<File*>(f), buffer, size));
        return result(static_cast<File*>(f));
    },
    [](void* f, uint32_t offset, bool from_start, void*) {
        storage_file_seek(static_cast<File*>(f), offset, from_start);
        return result(static_cast<File*>(f));
    },
    [](void* f, uint64_t* position, void*) {
        *position = storage_file_tell(static_cast<File*>(f));
        return result(static_cast<File*>(f));
    },
    [](void* f, uint64_t* size, void*) {
        *size = storage_file_size(static_cast<File*>(f));
        return result(static_cast<File*>(f));
    },
    [](const char*, void*) -> void* { return nullptr; },
    [](void*, char*, uint32_t, void*) { return false; },
    [](void*, void*) { return int32_t(0); },
    nullptr,
};

// SetUp's order matters: the runtime starts, the board powers on and fills dir_, the HAL
// initialises, and storage starts on dir_/sd.img before the toolkit and file driver come up.
class WidgetsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        quon_test::runtime_start(quon_test::Faults::Report);
        board::VirtualBoard* board = card_board_power_on("kivo_widgets_test", &dir_);
        ASSERT_NE(board, nullptr);
        quon_hal_init_early();
        quon_hal_init();
        g_storage = card_storage_start(dir_ / "sd.img");
        ASSERT_NE(g_storage, nullptr);

        // Every hook is zeroed except tick_get, so toolkit time stands still between calls to
        // advance().
        ui_hooks_t hooks{};
        hooks.tick_get = [](void*) { return g_ms; };
        ui_init(&hooks);
        gui_fs_register(&kBackend);
        // Created first, the front becomes the default display, which timer_card_alloc looks up
        // and checks.
        g_front = ui_display_create(72, 16, UI_COLOR_FORMAT_RGB888, g_front_buf.data(), flush_ready, nullptr);
        ui_display_set_theme(g_front, gui_theme_get(GuiThemeDisplayFront));
        g_back = ui_display_create(160, 80, UI_COLOR_FORMAT_L8, g_back_buf.data(), flush_ready, nullptr);
        ui_display_set_theme(g_back, gui_theme_get(GuiThemeDisplayBack));
    }
    void TearDown() override {
        // The board is powered off before its directory, including the card image, is deleted.
        board_power_off();
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_;
};

// Registered during static initialisation; gtest takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

// Appends v little-endian: 0x12345678 gives bytes 78 56 34 12.
void put32(std::vector<uint8_t>& bytes, uint32_t v) {
    for(int i = 0; i < 4; i++) bytes.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

// Cleaning both screens and advancing 20 ms after the body leaves the next test empty displays
// with pending timers run. The body is captured by reference, so it must outlive the thread.
void run(const std::function<void()>& body) {
    runtime_test::run_in_thread(
        [&] {
            body();
            ui_obj_clean(ui_display_get_screen_active(g_front));
            ui_obj_clean(ui_display_get_screen_active(g_back));
            advance(20);
            return 0;
        },
        "WidgetsTest", 16384);
}

Widget* front_root() {
    return widget_from_obj(ui_display_get_screen_active(g_front));
}

Widget* back_root() {
    return widget_from_obj(ui_display_get_screen_active(g_back));
}

// The tick moves one millisecond at a time, with the timer handler run after each, so no timer due
// in between is skipped or merged.
void advance(uint32_t ms) {
    for(uint32_t i = 0; i < ms; i++) {
        g_ms++;
        ui_timer_handler();
    }
    // The pictures of this very moment, not of the last 16 ms refresh.
    ui_display_refresh_now(g_front);
    ui_display_refresh_now(g_back);
}

void refresh_front() {
    ui_display_refresh_now(g_front);
}

void refresh_back() {
    ui_display_refresh_now(g_back);
}

uint32_t front_px(int x, int y) {
    // Pixels are stored blue, green, red. Bytes {0x00, 0x00, 0xFF} therefore read back as
    // 0xFF0000.
    const uint8_t* p = &g_front_buf[size_t(y * 72 + x) * 3];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint8_t back_px(int x, int y) {
    return g_back_buf[size_t(y * 160 + x)];
}

// Both corners are inclusive, so (0, 0, 71, 15) covers all 1152 front pixels.
int front_lit(int x1, int y1, int x2, int y2) {
    int lit = 0;
    for(int y = y1; y <= y2; y++)
        for(int x = x1; x <= x2; x++) lit += front_px(x, y) != 0;
    return lit;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    storage_test_make_parents(g_storage, path.c_str());
    storage_test_write(g_storage, path.c_str(), data.data(), data.size());
}

void write_anim(const std::string& path, uint32_t fps, uint32_t width, uint32_t height, uint32_t frames,
                const std::vector<uint32_t>& colors) {
    std::vector<uint8_t> bytes;
    // The header is seven little-endian 32-bit words, with fps, width, height and the frame count
    // in their fixed slots. Pixel data follows, frame after frame.
    for(uint32_t v : {105u, 0u, fps, 3u, width, height, frames}) put32(bytes, v);
    for(uint32_t f = 0; f < frames; f++) {
        // Colours cycle per frame: with colours {A, B} and 3 frames, the frames are A, B, A.
        const uint32_t c = colors[f % colors.size()];
        for(uint32_t p = 0; p < width * height; p++)
            bytes.insert(bytes.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)}); // blue, green, red
    }
    write_file(path, bytes);
}

void write_bin(const std::string& path, uint32_t width, uint32_t height, uint32_t color) {
    // A 4-byte lead-in is followed by four 16-bit little-endian fields: width, height, stride and
    // 0. For 28 x 7 the stride is 84. One colour fills every pixel, in blue, green, red order.
    std::vector<uint8_t> bytes = {0x19, UI_COLOR_FORMAT_RGB888, 0, 0};
    for(uint32_t v : {width, height, width * 3, 0u}) bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
    for(uint32_t p = 0; p < width * height; p++)
        bytes.insert(bytes.end(), {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16)});
    write_file(path, bytes);
}

} // namespace kivo_widgets_test
