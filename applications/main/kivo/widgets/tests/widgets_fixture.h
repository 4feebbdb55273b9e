#pragma once

// The focus timer's widgets on the real display themes: a powered board with the storage service
// on its card (animation files are written there and read back through the storage service, and
// pictures through the GUI's file driver, as on the device), the toolkit on a hand-driven
// millisecond tick, and the two displays (72 x 16 RGB888 front first, so it is the default
// display, and 160 x 80 L8 back). Test bodies run in a runtime thread; each test removes what it
// put on the screens.

#include <widget.h>

#include <gui_toolkit/gui_toolkit.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivo_widgets_test {

extern ui_display_t* g_front;
extern ui_display_t* g_back;

/// Runs `body` in a runtime thread and waits for it; then clears both screens.
void run(const std::function<void()>& body);

Widget* front_root();
Widget* back_root();

/// Advances the tick by `ms`, running the toolkit's timers (animations, refreshes) every
/// millisecond, then redraws both displays so they show that moment.
void advance(uint32_t ms);
/// Redraws a display now.
void refresh_front();
void refresh_back();

/// Front pixel as 0xRRGGBB; back pixel as its grey level.
uint32_t front_px(int x, int y);
uint8_t back_px(int x, int y);
/// Front pixels of a box (inclusive) that are not black.
int front_lit(int x1, int y1, int x2, int y2);

/// Writes a whole file on the card, making its folders.
void write_file(const std::string& path, const std::vector<uint8_t>& data);
/// An RGB888 ".anim" of `frames` frames at `fps`, frame f filled with `colors[f % size]`.
void write_anim(const std::string& path, uint32_t fps, uint32_t width, uint32_t height, uint32_t frames,
                const std::vector<uint32_t>& colors);
/// A one-colour RGB888 ".bin" picture.
void write_bin(const std::string& path, uint32_t width, uint32_t height, uint32_t color);

} // namespace kivo_widgets_test
