#pragma once

// The widget modules on the real display themes: a powered board with the storage service on
// its card (asset files are written there and read back through the GUI's file driver and the
// storage API, as on the device), the toolkit on a hand-driven millisecond tick, and the two
// displays (72 × 16 RGB888 front, 160 × 80 L8 back). Test bodies run in a runtime thread (the
// storage calls need one); each test removes what it put on the screens.

#include <storage.h>

#include <card_fixture.h>

#include <widget.h>

#include <gui_toolkit/gui_toolkit.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace modules_test {

extern Storage* g_storage;
extern uint32_t g_ms;
extern ui_display_t* g_front;
extern ui_display_t* g_back;

/// Runs `body` in a runtime thread and waits for it.
void run(const std::function<void()>& body);

/// The screen of a display as a widget parent.
Widget* front_root();
Widget* back_root();

/// Advances the tick by `ms`, running the toolkit's timers every millisecond.
void advance(uint32_t ms);
/// Redraws both displays now.
void refresh();

/// Front pixel as 0xRRGGBB; back pixel as its grey level.
uint32_t front_px(int x, int y);
uint8_t back_px(int x, int y);

/// Writes a whole file on the card, making its folders.
void write_file(const std::string& path, const std::vector<uint8_t>& data);

/// The bytes of an ".anim" file: header then `frames` frames, frame f filled with colour
/// `colors[f % colors.size()]` (0xRRGGBB; the grey level for one byte per pixel).
std::vector<uint8_t> anim_file(uint32_t fps, uint32_t bpp, uint32_t width, uint32_t height, uint32_t frames,
                               const std::vector<uint32_t>& colors);

} // namespace modules_test
