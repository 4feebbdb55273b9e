// The radio tools' network list. Scans wait for the co-processor's answer, so they run in the
// application's thread (custom events and a loop timer); the GUI thread only turns keys into
// those events and scrolls the list that is already there.

#include "wifi_scan_screen.h"

#include <gui.h>
#include <gui_addons/gui_theme.h>
#include <modules/label.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/log.h>
#include <core/record.h>

#include <stdlib.h>
#include <string.h>

#define TAG "WifiScan"

namespace {

// Custom-event bits. Both can arrive at once, and Back then wins over a scan.
enum : uint32_t {
    ScanEventBack = 1U << 0,
    ScanEventScan = 1U << 1,
};

constexpr size_t kLineSize = 56;
// Eight full lines of 55 characters plus seven newlines take 447 bytes, so the 448-byte text
// buffer never cuts a line.
constexpr uint32_t kVisibleLines = 8;

// count, first_line and lines change only under the GUI lock, because the GUI thread reads them;
// results is used only by the scanning thread.
struct WifiScanScreen {
    QuonEventLoop* event_loop;
    QuonEventLoopTimer* rescan_timer;
    Wifi* wifi;
    Gui* gui;
    Label* front_count;
    Label* front_best;
    Label* back_title;
    Label* back_list;
    WifiScanResult results[WIFI_SCAN_RESULTS_MAX];
    char lines[WIFI_SCAN_RESULTS_MAX][kLineSize];
    uint8_t count;
    uint32_t first_line; // scroll position
    uint32_t scans;
    bool radio_turned_on; // the radio was off (Wi-Fi disabled in its settings): off again at the end
};

// Lock held.
void wifi_scan_screen_show_list(WifiScanScreen* screen) {
    char text[kVisibleLines * kLineSize] = "";
    for(uint32_t i = screen->first_line; i < screen->count && i < screen->first_line + kVisibleLines; i++) {
        if(text[0]) strncat(text, "\n", sizeof(text) - strlen(text) - 1);
        strncat(text, screen->lines[i], sizeof(text) - strlen(text) - 1);
    }
    label_set_text(screen->back_list, screen->count ? text : "No networks heard");
}

// Runs in the application thread. The GUI lock is released while wifi_scan waits, so the GUI
// thread can still scroll the previous list in the meantime.
void wifi_scan_screen_scan(WifiScanScreen* screen) {
    gui_lock(screen->gui);
    label_set_text(screen->front_count, "Scanning");
    gui_unlock(screen->gui);

    uint8_t count = 0;
    WifiStatus status = wifi_scan(screen->wifi, screen->results, &count, WIFI_SCAN_RESULTS_MAX);
    // Tried once per run: after the radio has been turned on here, a later not-initialized status
    // is reported as a failure.
    if(status == WifiStatusNotInitialized && !screen->radio_turned_on) {
        // Wi-Fi is off in its settings, but the radio can still listen: on for the tool's run.
        QUON_LOG_I(TAG, "Radio off, turning it on for the scan");
        status = wifi_init(screen->wifi);
        if(status == WifiStatusOk) {
            screen->radio_turned_on = true;
            status = wifi_scan(screen->wifi, screen->results, &count, WIFI_SCAN_RESULTS_MAX);
        }
    }
    screen->scans++;
    // A failed scan empties the list instead of keeping old lines. The count is clamped because
    // the arrays hold only WIFI_SCAN_RESULTS_MAX entries.
    if(status != WifiStatusOk) count = 0;
    if(count > WIFI_SCAN_RESULTS_MAX) count = WIFI_SCAN_RESULTS_MAX;
    // Sorted before formatting so that lines[0], shown on the front, is the strongest network.
    wifi_scan_sort(screen->results, count);

    // Changed under the lock for the input callback's sake; the scroll returns to the top.
    gui_lock(screen->gui);
    screen->count = count;
    screen->first_line = 0;
    for(uint8_t i = 0; i < count; i++) wifi_scan_format_line(&screen->results[i], screen->lines[i], kLineSize);
    if(status != WifiStatusOk) {
        label_set_text(screen->front_count, "Scan failed");
        label_set_text(screen->front_best, "");
        label_set_text_fmt(screen->back_list, "Scan failed (status %d)\nOk: scan again", status);
    } else {
        label_set_text_fmt(screen->front_count, "%u network%s", count, count == 1 ? "" : "s");
        label_set_text(screen->front_best, count ? screen->lines[0] : "");
        wifi_scan_screen_show_list(screen);
    }
    gui_unlock(screen->gui);

    if(status == WifiStatusOk) {
        QUON_LOG_I(TAG, "Scan %lu: %u networks", static_cast<unsigned long>(screen->scans), count);
    } else {
        QUON_LOG_E(TAG, "Scan failed: status %d", status);
    }
}

// Loop callback in the application thread. Back stops the loop without scanning, even when a scan
// was queued with it.
void wifi_scan_screen_custom_event(uint32_t events, void* context) {
    WifiScanScreen* screen = static_cast<WifiScanScreen*>(context);
    if(events & ScanEventBack) {
        quon_event_loop_stop(screen->event_loop);
        return;
    }
    if(events & ScanEventScan) wifi_scan_screen_scan(screen);
}

// Timer callback, run by the loop's thread just like the custom events.
void wifi_scan_screen_rescan(void* context) {
    wifi_scan_screen_scan(static_cast<WifiScanScreen*>(context));
}

// GUI thread, lock held.
bool wifi_scan_screen_input(const InputEvent* event, void* context) {
    WifiScanScreen* screen = static_cast<WifiScanScreen*>(context);
    // Only short presses and repeats act; other input types are reported as unhandled.
    if(event->type != InputTypeShort && event->type != InputTypeRepeat) return false;
    switch(event->key) {
    case InputKeyBack:
        if(event->type == InputTypeShort) quon_event_loop_set_custom_event(screen->event_loop, ScanEventBack);
        return true;
    case InputKeyOk:
    // Scanning here would block the GUI thread, so the key only queues the scan for the
    // application thread.
    case InputKeyStart: quon_event_loop_set_custom_event(screen->event_loop, ScanEventScan); return true;
    case InputKeyUp:
        // Up moves the window one line further down the list until the last line is at the bottom:
        // with 12 lines, first_line stops at 4.
        if(screen->first_line + kVisibleLines < screen->count) screen->first_line++;
        wifi_scan_screen_show_list(screen);
        return true;
    case InputKeyDown:
        if(screen->first_line > 0) screen->first_line--;
        wifi_scan_screen_show_list(screen);
        return true;
    default: return false;
    }
}

Label* wifi_scan_screen_label(Widget* parent, const char* font, Align align, const char* text) {
    Label* label = label_alloc(parent);
    widget_set_align(label_get_base(label), align);
    if(font) ui_obj_set_style_text_font(widget_get_obj(label_get_base(label)), gui_font_get(font), UI_PART_MAIN);
    label_set_text(label, text);
    return label;
}

} // namespace

int32_t wifi_scan_screen_run(const char* title, uint32_t rescan_ms) {
    quon_check(title);
    // calloc zeroes the state: no results, scroll at the top, no scans, and the radio not turned
    // on by this screen.
    WifiScanScreen* screen = static_cast<WifiScanScreen*>(calloc(1, sizeof(WifiScanScreen)));
    screen->event_loop = quon_event_loop_alloc();
    quon_event_loop_set_custom_event_callback(screen->event_loop, wifi_scan_screen_custom_event, screen);
    screen->rescan_timer = quon_event_loop_timer_alloc(screen->event_loop, wifi_scan_screen_rescan,
                                                       QuonEventLoopTimerTypePeriodic, screen);
    screen->wifi = static_cast<Wifi*>(quon_record_open(RECORD_WIFI));
    screen->gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));

    GuiLayer* layer = gui_get_layer(screen->gui, GuiLayerIdMain);
    gui_lock(screen->gui);
    Widget* front = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    screen->front_count = wifi_scan_screen_label(front, nullptr, AlignTopLeft, "Wi-Fi");
    screen->front_best = wifi_scan_screen_label(front, "tiny_6", AlignBottomLeft, "");
    Widget* back = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    screen->back_title = wifi_scan_screen_label(back, nullptr, AlignTopLeft, title);
    screen->back_list = wifi_scan_screen_label(back, "tiny5_8", AlignTopLeft, "Scanning...");
    widget_set_pos(label_get_base(screen->back_list), 0, 14);
    // Registered only after the loop exists and the labels are made, since the callback queues
    // events and redraws the list.
    gui_layer_add_input_callback(layer, wifi_scan_screen_input, screen);
    gui_unlock(screen->gui);

    // The first scan is queued rather than called, so it runs once the loop starts, with the
    // labels already shown.
    quon_event_loop_set_custom_event(screen->event_loop, ScanEventScan);
    if(rescan_ms) quon_event_loop_timer_start(screen->rescan_timer, rescan_ms);
    // Runs until a short Back or the loader's stop signal.
    quon_event_loop_run(screen->event_loop);

    quon_event_loop_timer_free(screen->rescan_timer);
    // The radio is turned off only when this screen turned it on; a radio that was already on
    // stays on.
    if(screen->radio_turned_on && wifi_deinit(screen->wifi) != WifiStatusOk)
        QUON_LOG_E(TAG, "Cannot turn the radio off");
    gui_lock(screen->gui);
    // The callback is removed under the lock before the labels and the screen are freed, so the
    // GUI thread cannot reach freed memory.
    gui_layer_remove_input_callback(layer, wifi_scan_screen_input);
    label_free(screen->front_count);
    label_free(screen->front_best);
    label_free(screen->back_title);
    label_free(screen->back_list);
    gui_unlock(screen->gui);
    quon_record_close(RECORD_GUI);
    quon_record_close(RECORD_WIFI);
    quon_event_loop_free(screen->event_loop);
    free(screen);
    return 0;
}
