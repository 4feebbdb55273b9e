// Power: a periodic loop timer takes the power service's snapshots (they are refreshed once a
// second by the service) and shows them.

#include "power_test.h"

#include <gui.h>
#include <gui_addons/gui_theme.h>
#include <modules/canvas.h>
#include <modules/label.h>
#include <power.h>

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/log.h>
#include <core/record.h>

#include <stdio.h>

// Shows the power service's battery, USB and power-delivery figures: the front has charge, battery
// voltage and a charge bar, and the back has a full readout. The app function builds the widgets
// under the GUI lock and refreshes once at once; after that a periodic loop timer calls
// power_test_refresh every 500 ms. That function reads the service without the lock and takes the
// lock only to write the labels and the bar. A short Back stops the event loop, and then the
// timer, input callback, widgets and records are released.
#define TAG "PowerTest"

namespace {

constexpr uint32_t kRefreshMs = 500;
constexpr int32_t kBarWidth = 72;
constexpr int32_t kBarHeight = 5;

struct PowerTest {
    QuonEventLoop* event_loop;
    QuonEventLoopTimer* timer;
    Power* power;
    Gui* gui;
    Label* front_figures;
    Canvas* front_bar;
    Label* back_title;
    Label* back_figures;
};

// The first match wins: no battery overrides every other flag, and a full battery reads Full even
// while is_charging is set.
const char* power_test_charge_state(const PowerInfo& info, bool battery_ready) {
    if(!battery_ready) return "No battery";
    if(info.is_full_charged) return "Full";
    if(info.is_charging) return "Charging";
    if(!info.charge_enabled) return "Charging off";
    return "Discharging";
}

// Lock held. Green above 20 %, amber to 10 %, red below; the bar follows the charge figure.
void power_test_draw_bar(PowerTest* test, uint8_t charge) {
    // Clamped so that lit never exceeds the bar's 72 columns.
    if(charge > 100) charge = 100;
    // The thresholds are strict: 21 % is green, 20 % is amber and 10 % is red.
    const Color color = charge > 20 ? Color{0, 220, 0} : charge > 10 ? Color{255, 160, 0} : Color{255, 0, 0};
    // Integer columns, rounded down: 50 % lights 36, 99 % lights 71 and 1 % lights none.
    const int32_t lit = charge * kBarWidth / 100;
    canvas_draw_begin(test->front_bar);
    // The whole bar is repainted on each refresh, with the unlit part dark grey.
    for(int32_t y = 0; y < kBarHeight; y++) {
        for(int32_t x = 0; x < kBarWidth; x++) {
            canvas_draw_pixel(test->front_bar, x, y, x < lit ? color : Color{24, 24, 24});
        }
    }
    canvas_draw_end(test->front_bar);
}

void power_test_refresh(void* context) {
    PowerTest* test = static_cast<PowerTest*>(context);
    PowerInfo info;
    PowerPdInfo pd;
    power_get_info(test->power, &info);
    power_get_pd_info(test->power, &pd);
    const bool usb = power_is_usb_connected(test->power);
    const bool battery_ready = power_is_battery_ready(test->power);

    // snprintf cuts a longer text to 63 characters plus the terminator.
    char contract[64];
    // A non-zero cap_id means a negotiated PD contract. Failing that, a CC line means Type-C
    // without PD, and passive_mode_current is shown.
    if(pd.cap_id) {
        snprintf(contract, sizeof(contract), "PD %lumV %lumA obj %u/%u", static_cast<unsigned long>(pd.voltage_set),
                 static_cast<unsigned long>(pd.current_max), pd.cap_id, pd.cap_number);
    } else if(pd.cc_line) {
        snprintf(contract, sizeof(contract), "Type-C %lumA, no PD",
                 static_cast<unsigned long>(pd.passive_mode_current));
    } else {
        snprintf(contract, sizeof(contract), "No power source");
    }

    // The service reads above run without the lock; the lock covers only the widget updates.
    gui_lock(test->gui);
    // Battery voltage is divided by 1000 here, e.g. 3712 shows as 3.71V. The back label prints the
    // same value unscaled, with mV.
    label_set_text_fmt(test->front_figures, "%u%% %.2fV%s", info.charge,
                       static_cast<double>(info.voltage_battery) / 1000.0, usb ? " USB" : "");
    power_test_draw_bar(test, info.charge);
    // %+ld keeps the sign of the battery current, e.g. +350mA or -120mA.
    label_set_text_fmt(test->back_figures,
                       "Batt %u%% %.0fmV %+ldmA\n%s\nUSB %s %.0fmV %lumA\n%s\n"
                       "Ilim in %lumA chg %lumA\nChip %.0fC  NTC %.0f%%",
                       info.charge, static_cast<double>(info.voltage_battery), static_cast<long>(info.current_battery),
                       power_test_charge_state(info, battery_ready), usb ? "in" : "out",
                       static_cast<double>(info.voltage_usb), static_cast<unsigned long>(info.current_usb), contract,
                       static_cast<unsigned long>(info.charge_ilim_usb),
                       static_cast<unsigned long>(info.charge_ilim_battery),
                       static_cast<double>(info.temperature_charger), static_cast<double>(info.temperature_battery));
    gui_unlock(test->gui);
}

// GUI thread, lock held.
bool power_test_input(const InputEvent* event, void* context) {
    PowerTest* test = static_cast<PowerTest*>(context);
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        quon_event_loop_stop(test->event_loop);
        return true;
    }
    return false;
}

} // namespace

extern "C" int32_t power_test_app(void* context) {
    (void)context;
    PowerTest test = {};
    test.event_loop = quon_event_loop_alloc();
    test.timer =
        quon_event_loop_timer_alloc(test.event_loop, power_test_refresh, QuonEventLoopTimerTypePeriodic, &test);
    test.power = static_cast<Power*>(quon_record_open(RECORD_POWER));
    test.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(test.gui, GuiLayerIdMain);

    gui_lock(test.gui);
    Widget* front = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    test.front_figures = label_alloc(front);
    widget_set_align(label_get_base(test.front_figures), AlignTopMid);
    test.front_bar = canvas_alloc(front, kBarWidth, kBarHeight);
    widget_set_align(canvas_get_base(test.front_bar), AlignBottomLeft);
    Widget* back = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    test.back_title = label_alloc(back);
    label_set_text(test.back_title, "Power");
    test.back_figures = label_alloc(back);
    ui_obj_set_style_text_font(widget_get_obj(label_get_base(test.back_figures)), gui_font_get("tiny5_8"),
                               UI_PART_MAIN);
    widget_set_pos(label_get_base(test.back_figures), 0, 16);
    gui_layer_add_input_callback(layer, power_test_input, &test);
    gui_unlock(test.gui);

    // Shows the first figures without waiting 500 ms for the first tick.
    power_test_refresh(&test);
    quon_event_loop_timer_start(test.timer, kRefreshMs);
    // Runs until a short Back or the loader's stop signal.
    quon_event_loop_run(test.event_loop);

    // The loop has returned, so no refresh is running; the timer goes before the labels it writes.
    quon_event_loop_timer_free(test.timer);
    gui_lock(test.gui);
    // Removed before the event loop that the callback stops is freed below.
    gui_layer_remove_input_callback(layer, power_test_input);
    label_free(test.front_figures);
    canvas_free(test.front_bar);
    label_free(test.back_title);
    label_free(test.back_figures);
    gui_unlock(test.gui);
    // Records are closed only after every widget and callback is gone.
    quon_record_close(RECORD_GUI);
    quon_record_close(RECORD_POWER);
    // Freed last, after the timer that was allocated on it.
    quon_event_loop_free(test.event_loop);
    return 0;
}
