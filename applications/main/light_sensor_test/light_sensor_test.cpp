// LightSensorTest: a periodic loop timer reads the light sensor service's figures (and the raw
// channels straight from the sensor) four times a second and shows them. The service averages
// over five once-a-second readings, so the averaged lux follows a change within five seconds.

#include "light_sensor_test.h"

#include <gui.h>
#include <gui_addons/gui_theme.h>
#include <light_sensor.h>
#include <modules/canvas.h>
#include <modules/label.h>

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "LightSensorTest"

namespace {

constexpr uint32_t kRefreshMs = 250;
constexpr int32_t kBarWidth = 72;
constexpr int32_t kBarHeight = 5;
constexpr uint8_t kLevelMax = 10;

struct LightSensorTest {
    QuonEventLoop* event_loop;
    QuonEventLoopTimer* timer;
    Gui* gui;
    Label* front_lux;
    Canvas* front_bar;
    Label* back_title;
    Label* back_figures;
    uint8_t shown_level;
};

// Lock held. The level as a bar of ten segments: lit segments amber, the rest dim grey, so an
// empty bar still shows where it is.
void light_sensor_test_draw_bar(LightSensorTest* test, uint8_t level) {
    canvas_draw_begin(test->front_bar);
    for(int32_t segment = 0; segment < kLevelMax; segment++) {
        const Color color = segment < level ? Color{255, 160, 0} : Color{24, 24, 24};
        const int32_t x0 = segment * kBarWidth / kLevelMax;
        const int32_t x1 = (segment + 1) * kBarWidth / kLevelMax - 1; // one dark column between
        for(int32_t y = 0; y < kBarHeight; y++) {
            for(int32_t x = x0; x < x1; x++) canvas_draw_pixel(test->front_bar, x, y, color);
        }
    }
    canvas_draw_end(test->front_bar);
}

void light_sensor_test_refresh(void* context) {
    LightSensorTest* test = static_cast<LightSensorTest*>(context);
    const float lux = light_sensor_get_lux();
    const float instant = light_sensor_get_lux_instant();
    uint8_t level = light_sensor_get_light_level();
    if(level > kLevelMax) level = kLevelMax;
    uint16_t raw_600 = 0;
    uint16_t raw_840 = 0;
    const bool raw_ok = light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw_600) &&
                        light_sensor_get_raw_data(LightSensorLightWavelength840nm, &raw_840);

    gui_lock(test->gui);
    label_set_text_fmt(test->front_lux, "%.0f lx  L%u", static_cast<double>(lux), level);
    if(level != test->shown_level) {
        light_sensor_test_draw_bar(test, level);
        test->shown_level = level;
    }
    if(raw_ok) {
        label_set_text_fmt(test->back_figures, "Lux: %.1f\nNow: %.1f\nLevel: %u/%u\nRaw 600: %u\nRaw 840: %u",
                           static_cast<double>(lux), static_cast<double>(instant), level, kLevelMax, raw_600, raw_840);
    } else {
        label_set_text_fmt(test->back_figures, "Lux: %.1f\nNow: %.1f\nLevel: %u/%u\nSensor not answering",
                           static_cast<double>(lux), static_cast<double>(instant), level, kLevelMax);
    }
    gui_unlock(test->gui);
}

// GUI thread, lock held.
bool light_sensor_test_input(const InputEvent* event, void* context) {
    LightSensorTest* test = static_cast<LightSensorTest*>(context);
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        quon_event_loop_stop(test->event_loop);
        return true;
    }
    return false;
}

} // namespace

extern "C" int32_t light_sensor_test_app(void* context) {
    (void)context;
    LightSensorTest test = {};
    // The getters read the running service's data: its record exists once it runs.
    quon_record_open(RECORD_LIGHT_SENSOR_EVENTS);
    test.event_loop = quon_event_loop_alloc();
    test.timer =
        quon_event_loop_timer_alloc(test.event_loop, light_sensor_test_refresh, QuonEventLoopTimerTypePeriodic, &test);
    test.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(test.gui, GuiLayerIdMain);

    gui_lock(test.gui);
    Widget* front = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    test.front_lux = label_alloc(front);
    widget_set_align(label_get_base(test.front_lux), AlignTopMid);
    label_set_text(test.front_lux, "-- lx");
    test.front_bar = canvas_alloc(front, kBarWidth, kBarHeight);
    widget_set_align(canvas_get_base(test.front_bar), AlignBottomLeft);
    test.shown_level = UINT8_MAX; // draws the bar on the first refresh
    Widget* back = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    test.back_title = label_alloc(back);
    label_set_text(test.back_title, "Light sensor");
    test.back_figures = label_alloc(back);
    ui_obj_set_style_text_font(widget_get_obj(label_get_base(test.back_figures)), gui_font_get("tiny5_8"),
                               UI_PART_MAIN);
    widget_set_pos(label_get_base(test.back_figures), 0, 16);
    label_set_text(test.back_figures, "");
    gui_layer_add_input_callback(layer, light_sensor_test_input, &test);
    gui_unlock(test.gui);

    light_sensor_test_refresh(&test);
    quon_event_loop_timer_start(test.timer, kRefreshMs);
    // Runs until a short Back or the loader's stop signal.
    quon_event_loop_run(test.event_loop);

    quon_event_loop_timer_free(test.timer);
    gui_lock(test.gui);
    gui_layer_remove_input_callback(layer, light_sensor_test_input);
    label_free(test.front_lux);
    canvas_free(test.front_bar);
    label_free(test.back_title);
    label_free(test.back_figures);
    gui_unlock(test.gui);
    quon_record_close(RECORD_GUI);
    quon_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    quon_event_loop_free(test.event_loop);
    return 0;
}
