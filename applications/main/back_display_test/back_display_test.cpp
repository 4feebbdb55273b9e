// BackDisplayTest: a canvas covering the back display's Main layer (the OLED less the status
// bar's columns), redrawn from the selected pattern; the pattern's name scrolls on the front.
// The panel shows 16 grey levels, so the patterns are built from those.

#include "back_display_test.h"

#include <gui.h>
#include <gui_addons/gui_theme.h>
#include <modules/canvas.h>
#include <modules/label.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "BackDisplayTest"

namespace {

constexpr Color grey(uint8_t level) {
    return Color{level, level, level};
}

// Level 0..15 of the panel as an 8-bit grey.
constexpr Color grey16(int32_t level) {
    return grey(static_cast<uint8_t>(level * 17));
}

using PatternFunction = Color (*)(int32_t x, int32_t y, int32_t width, int32_t height);

// Sixteen vertical bars, black to white.
Color pattern_grey_bars(int32_t x, int32_t, int32_t width, int32_t) {
    return grey16(x * 16 / width);
}

// A ramp left to right in the upper half and right to left in the lower one.
Color pattern_gradients(int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t level = x * 255 / (width - 1);
    return grey(static_cast<uint8_t>(y < height / 2 ? level : 255 - level));
}

// 8-pixel squares.
Color pattern_checkerboard(int32_t x, int32_t y, int32_t, int32_t) {
    return ((x / 8 + y / 8) % 2) ? grey(0) : grey(255);
}

// The 16 levels as a 4 × 4 grid of blocks, darkest top left, with a black gap between blocks.
Color pattern_brightness_steps(int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t column = x * 4 / width;
    const int32_t row = y * 4 / height;
    const bool gap = (x * 4 % width) < 4 || (y * 4 % height) < 4;
    return gap ? grey(0) : grey16(row * 4 + column);
}

Color pattern_white(int32_t, int32_t, int32_t, int32_t) {
    return grey(255);
}

// A frame on the outermost pixels and lines every 10 pixels: edges and geometry.
Color pattern_grid(int32_t x, int32_t y, int32_t width, int32_t height) {
    const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
    return (edge || x % 10 == 0 || y % 10 == 0) ? grey(255) : grey(0);
}

struct Pattern {
    const char* name;
    PatternFunction function;
};

const Pattern kPatterns[] = {
    {"Grey bars", pattern_grey_bars},
    {"Gradients", pattern_gradients},
    {"Checkerboard", pattern_checkerboard},
    {"Brightness steps", pattern_brightness_steps},
    {"White", pattern_white},
    {"Grid", pattern_grid},
};
constexpr uint32_t kPatternCount = sizeof(kPatterns) / sizeof(kPatterns[0]);

struct BackDisplayTest {
    QuonEventLoop* event_loop;
    Gui* gui;
    Canvas* canvas;
    int32_t width;
    int32_t height;
    Label* name;
    uint32_t pattern;
};

// Lock held.
void back_display_test_draw(BackDisplayTest* test) {
    const Pattern& pattern = kPatterns[test->pattern];
    canvas_draw_begin(test->canvas);
    for(int32_t y = 0; y < test->height; y++) {
        for(int32_t x = 0; x < test->width; x++) {
            canvas_draw_pixel(test->canvas, x, y, pattern.function(x, y, test->width, test->height));
        }
    }
    canvas_draw_end(test->canvas);
    label_set_text_fmt(test->name, "%lu %s", static_cast<unsigned long>(test->pattern + 1), pattern.name);
    QUON_LOG_I(TAG, "Pattern %s", pattern.name);
}

// GUI thread, lock held.
bool back_display_test_input(const InputEvent* event, void* context) {
    BackDisplayTest* test = static_cast<BackDisplayTest*>(context);
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    switch(event->key) {
    case InputKeyBack:
        if(event->type == InputTypeShort) quon_event_loop_stop(test->event_loop);
        return true;
    case InputKeyOk:
    case InputKeyStart:
    case InputKeyUp:
        test->pattern = (test->pattern + 1) % kPatternCount;
        back_display_test_draw(test);
        return true;
    case InputKeyDown:
        test->pattern = (test->pattern + kPatternCount - 1) % kPatternCount;
        back_display_test_draw(test);
        return true;
    default: return false;
    }
}

} // namespace

extern "C" int32_t back_display_test(void* context) {
    (void)context;
    BackDisplayTest test = {};
    test.event_loop = quon_event_loop_alloc();
    test.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(test.gui, GuiLayerIdMain);

    gui_lock(test.gui);
    Widget* back = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    ui_obj_update_layout(widget_get_obj(back));
    test.width = widget_get_width(back);
    test.height = widget_get_height(back);
    quon_check(test.width > 0 && test.height > 0);
    test.canvas = canvas_alloc(back, static_cast<uint32_t>(test.width), static_cast<uint32_t>(test.height));
    test.name = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    widget_set_align(label_get_base(test.name), AlignCenter);
    back_display_test_draw(&test);
    gui_layer_add_input_callback(layer, back_display_test_input, &test);
    gui_unlock(test.gui);

    // Runs until a short Back or the loader's stop signal.
    quon_event_loop_run(test.event_loop);

    gui_lock(test.gui);
    gui_layer_remove_input_callback(layer, back_display_test_input);
    canvas_free(test.canvas);
    label_free(test.name);
    gui_unlock(test.gui);
    quon_record_close(RECORD_GUI);
    quon_event_loop_free(test.event_loop);
    return 0;
}
