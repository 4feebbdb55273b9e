// FrontDisplayTest: a canvas the size of the LED matrix on the front Main layer, redrawn pixel
// by pixel from the selected pattern; a label on the back says which pattern shows. Everything
// happens in the GUI thread's input callback, under the lock the GUI already holds there.

#include "front_display_test.h"

#include <gui.h>
#include <gui_addons/gui_theme.h>
#include <modules/canvas.h>
#include <modules/label.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "FrontDisplayTest"

namespace {

constexpr int32_t kWidth = 72;
constexpr int32_t kHeight = 16;

using PatternFunction = Color (*)(int32_t x, int32_t y);

constexpr Color rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return Color{red, green, blue};
}

constexpr Color grey(uint8_t level) {
    return rgb(level, level, level);
}

// Eight bars in the usual order: white, yellow, cyan, green, magenta, red, blue, black.
Color pattern_colour_bars(int32_t x, int32_t y) {
    (void)y;
    static const Color bars[8] = {rgb(255, 255, 255), rgb(255, 255, 0), rgb(0, 255, 255), rgb(0, 255, 0),
                                  rgb(255, 0, 255),   rgb(255, 0, 0),   rgb(0, 0, 255),   rgb(0, 0, 0)};
    return bars[x * 8 / kWidth];
}

// Four bands of four rows (red, green, blue, white), each a ramp from black at the left edge to
// full at the right, so a missing bit of the PWM shows as a step in a ramp.
Color pattern_gradients(int32_t x, int32_t y) {
    const uint8_t level = static_cast<uint8_t>(x * 255 / (kWidth - 1));
    switch(y * 4 / kHeight) {
    case 0: return rgb(level, 0, 0);
    case 1: return rgb(0, level, 0);
    case 2: return rgb(0, 0, level);
    default: return grey(level);
    }
}

// Single-pixel checkerboard: neighbouring LEDs always differ, so a short between columns or rows
// shows at once.
Color pattern_checkerboard(int32_t x, int32_t y) {
    return ((x + y) % 2) ? grey(0) : grey(255);
}

// Eight grey blocks from 1/8 to full brightness.
Color pattern_brightness_steps(int32_t x, int32_t y) {
    (void)y;
    return grey(static_cast<uint8_t>((x * 8 / kWidth + 1) * 255 / 8));
}

Color pattern_red(int32_t, int32_t) {
    return rgb(255, 0, 0);
}
Color pattern_green(int32_t, int32_t) {
    return rgb(0, 255, 0);
}
Color pattern_blue(int32_t, int32_t) {
    return rgb(0, 0, 255);
}
Color pattern_white(int32_t, int32_t) {
    return grey(255);
}

struct Pattern {
    const char* name;
    PatternFunction function;
};

const Pattern kPatterns[] = {
    {"Colour bars", pattern_colour_bars},
    {"Gradients", pattern_gradients},
    {"Checkerboard", pattern_checkerboard},
    {"Brightness steps", pattern_brightness_steps},
    {"Red", pattern_red},
    {"Green", pattern_green},
    {"Blue", pattern_blue},
    {"White", pattern_white},
};
constexpr uint32_t kPatternCount = sizeof(kPatterns) / sizeof(kPatterns[0]);

struct FrontDisplayTest {
    QuonEventLoop* event_loop;
    Gui* gui;
    Canvas* canvas;
    Label* title;
    Label* info;
    uint32_t pattern;
};

// Lock held.
void front_display_test_draw(FrontDisplayTest* test) {
    const Pattern& pattern = kPatterns[test->pattern];
    canvas_draw_begin(test->canvas);
    for(int32_t y = 0; y < kHeight; y++) {
        for(int32_t x = 0; x < kWidth; x++) canvas_draw_pixel(test->canvas, x, y, pattern.function(x, y));
    }
    canvas_draw_end(test->canvas);
    label_set_text_fmt(test->info, "Pattern %lu/%lu\n%s\n\nOk / Up: next\nDown: previous\nBack: exit",
                       static_cast<unsigned long>(test->pattern + 1), static_cast<unsigned long>(kPatternCount),
                       pattern.name);
    QUON_LOG_I(TAG, "Pattern %s", pattern.name);
}

// GUI thread, lock held.
bool front_display_test_input(const InputEvent* event, void* context) {
    FrontDisplayTest* test = static_cast<FrontDisplayTest*>(context);
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    switch(event->key) {
    case InputKeyBack:
        if(event->type == InputTypeShort) quon_event_loop_stop(test->event_loop);
        return true;
    case InputKeyOk:
    case InputKeyStart:
    case InputKeyUp:
        test->pattern = (test->pattern + 1) % kPatternCount;
        front_display_test_draw(test);
        return true;
    case InputKeyDown:
        test->pattern = (test->pattern + kPatternCount - 1) % kPatternCount;
        front_display_test_draw(test);
        return true;
    default: return false;
    }
}

} // namespace

extern "C" int32_t front_display_test_app(void* context) {
    (void)context;
    FrontDisplayTest test = {};
    test.event_loop = quon_event_loop_alloc();
    test.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(test.gui, GuiLayerIdMain);

    gui_lock(test.gui);
    test.canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), kWidth, kHeight);
    Widget* back = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    test.title = label_alloc(back);
    label_set_text(test.title, "FrontDisplayTest");
    test.info = label_alloc(back);
    ui_obj_set_style_text_font(widget_get_obj(label_get_base(test.info)), gui_font_get("tiny5_8"), UI_PART_MAIN);
    widget_set_pos(label_get_base(test.info), 0, 16);
    front_display_test_draw(&test);
    gui_layer_add_input_callback(layer, front_display_test_input, &test);
    gui_unlock(test.gui);

    // Runs until a short Back or the loader's stop signal.
    quon_event_loop_run(test.event_loop);

    gui_lock(test.gui);
    gui_layer_remove_input_callback(layer, front_display_test_input);
    canvas_free(test.canvas);
    label_free(test.title);
    label_free(test.info);
    gui_unlock(test.gui);
    quon_record_close(RECORD_GUI);
    quon_event_loop_free(test.event_loop);
    return 0;
}
