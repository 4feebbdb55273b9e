// Shared helpers for the toolkit's tests and benchmark: fake tick, in-memory file drive,
// PNG snapshots of draw buffers, small image-file builders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gui_toolkit/gui_toolkit.h"

namespace test {

// A millisecond tick the test advances by hand.
extern uint32_t fake_ms;
ui_hooks_t fake_hooks();
// Runs the timer handler every 8 ms (like the GUI thread) for `ms` fake milliseconds.
void advance(uint32_t ms);

// Files kept in memory, served as drive 'C' (and 'M').
std::map<std::string, std::vector<uint8_t>>& memfs();
void memfs_register();

// A display with its own buffer and a flush callback that reports ready at once.
struct TestDisplay {
    std::vector<uint8_t> buf;
    ui_display_t* disp = nullptr;
    int flushes = 0;
    void create(int w, int h, ui_color_format_t cf);
};

// PNG of a draw buffer (RGB888 blue-green-red or L8), optionally enlarged.
std::vector<uint8_t> encode_png(const uint8_t* buf, int w, int h, ui_color_format_t cf, int scale = 1);
bool write_file(const std::string& path, const std::vector<uint8_t>& data);
bool read_file(const std::string& path, std::vector<uint8_t>& data);
// Decodes a PNG to RGBA; false when unreadable.
bool decode_png_rgba(const std::vector<uint8_t>& png, int* w, int* h, std::vector<uint8_t>& rgba);

// A binary image file: header then `payload` (palette and pixels).
std::vector<uint8_t> make_bin(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride, const std::vector<uint8_t>& payload,
                              uint16_t flags = 0);

} // namespace test
