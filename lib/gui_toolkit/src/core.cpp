// Library set-up, the system hooks (lock, tick, delay, log) and colour helpers.
#include <chrono>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "internal.h"

namespace ui {

Globals g_globals;

namespace {

std::timed_mutex& default_mutex() {
    static std::timed_mutex m;
    return m;
}

uint32_t default_tick(void*) {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    return uint32_t(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

void default_delay(uint32_t ms, void*) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace
}  // namespace ui

using ui::globals;

extern "C" {

void ui_init(const ui_hooks_t* hooks) {
    auto& g = globals();
    if (g.initialized) return;
    g.hooks = hooks ? *hooks : ui_hooks_t{};
    if (!g.hooks.tick_get) g.hooks.tick_get = ui::default_tick;
    if (!g.hooks.delay) g.hooks.delay = ui::default_delay;
    g.initialized = true;
}

void ui_deinit(void) {
    auto& g = globals();
    if (!g.initialized) return;
    ui::display_delete_all();
    ui::anim_delete_all();
    ui::timer_delete_all();
    ui::image_cache_clear();
    ui::scroll_reset_all();
    g.initialized = false;
    g.default_display = nullptr;
}

bool ui_is_initialized(void) { return globals().initialized; }

void ui_lock(void) {
    auto& g = globals();
    if (g.hooks.lock)
        g.hooks.lock(g.hooks.context);
    else
        ui::default_mutex().lock();
}

bool ui_lock_timeout(uint32_t ms) {
    auto& g = globals();
    if (g.hooks.lock_timeout) return g.hooks.lock_timeout(ms, g.hooks.context);
    if (g.hooks.lock) {
        g.hooks.lock(g.hooks.context);
        return true;
    }
    return ui::default_mutex().try_lock_for(std::chrono::milliseconds(ms));
}

void ui_unlock(void) {
    auto& g = globals();
    if (g.hooks.unlock)
        g.hooks.unlock(g.hooks.context);
    else
        ui::default_mutex().unlock();
}

uint32_t ui_tick_get(void) {
    auto& g = globals();
    return g.hooks.tick_get ? g.hooks.tick_get(g.hooks.context) : ui::default_tick(nullptr);
}

uint32_t ui_tick_elaps(uint32_t since) { return ui_tick_get() - since; }

void ui_delay_ms(uint32_t ms) {
    auto& g = globals();
    if (g.hooks.delay)
        g.hooks.delay(ms, g.hooks.context);
    else
        ui::default_delay(ms, nullptr);
}

void ui_log(ui_log_level_t level, const char* fmt, ...) {
    auto& g = globals();
    if (!g.hooks.log) return;
    char line[256];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, args);
    va_end(args);
    if (n < 0) return;
    size_t len = std::min(size_t(n), sizeof line - 2);
    line[len] = '\n';
    line[len + 1] = '\0';
    g.hooks.log(level, line, g.hooks.context);
}

ui_color_t ui_color_mix(ui_color_t c1, ui_color_t c2, uint8_t ratio) {
    auto mix = [ratio](uint8_t a, uint8_t b) { return uint8_t((a * ratio + b * (255 - ratio) + 127) / 255); };
    return ui_color_t{mix(c1.blue, c2.blue), mix(c1.green, c2.green), mix(c1.red, c2.red)};
}

ui_color_t ui_color_darken(ui_color_t c, uint8_t strength) {
    return ui_color_mix(ui_color_t{0, 0, 0}, c, strength);
}

uint8_t ui_color_luminance(ui_color_t c) {
    return uint8_t((c.red * 77u + c.green * 150u + c.blue * 29u) >> 8);
}

uint32_t ui_color_format_bytes(ui_color_format_t cf) {
    switch (cf) {
        case UI_COLOR_FORMAT_L8:
        case UI_COLOR_FORMAT_A8:
            return 1;
        case UI_COLOR_FORMAT_RGB888:
            return 3;
        case UI_COLOR_FORMAT_RGB565:
            return 2;
        case UI_COLOR_FORMAT_ARGB8888:
        case UI_COLOR_FORMAT_XRGB8888:
        case UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
            return 4;
        default:
            return 0;
    }
}

}  // extern "C"
