// Ble PER Test: the message on both displays (shortened on the LED matrix, which holds about a
// dozen characters a line), logged once, until a short Back or the loader's stop signal.

#include "ble_per_test.h"

#include <gui.h>
#include <gui_addons/gui_theme.h>
#include <modules/label.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

// Prefix for this file's log lines; it is used only for the warning logged at start.
#define TAG "BlePerTest"

namespace {

// Lives on the entry function's stack. Its address is the input callback's context, so the
// callback must be removed before the function returns.
struct BlePerTest {
    QuonEventLoop* event_loop;
    Gui* gui;
    Label* front;
    Label* back;
};

// GUI thread, lock held.
bool ble_per_test_input(const InputEvent* event, void* context) {
    BlePerTest* test = static_cast<BlePerTest*>(context);
    // Only a short Back stops the loop. Every other event returns false, which reports it as not
    // handled.
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        quon_event_loop_stop(test->event_loop);
        return true;
    }
    return false;
}

} // namespace

extern "C" int32_t ble_per_test_app(void* context) {
    (void)context;
    BlePerTest test = {};
    test.event_loop = quon_event_loop_alloc();
    test.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(test.gui, GuiLayerIdMain);
    // The message is passed as the format string. It holds no % sign, so it is logged word for
    // word.
    QUON_LOG_W(TAG, BLE_PER_TEST_MESSAGE);

    gui_lock(test.gui);
    test.front = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    widget_set_align(label_get_base(test.front), AlignCenter);
    label_set_text_align(test.front, TextAlignCenter);
    label_set_text(test.front, "No BLE on\nthis model");
    test.back = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    widget_set_align(label_get_base(test.back), AlignCenter);
    label_set_text_align(test.back, TextAlignCenter);
    label_set_text(test.back, "BLE is not available\non this device model");
    // Registered last, once both labels exist, so the callback never runs against a half-built
    // state.
    gui_layer_add_input_callback(layer, ble_per_test_input, &test);
    gui_unlock(test.gui);

    quon_event_loop_run(test.event_loop);

    // The callback is removed under the GUI lock before the labels are freed and before test
    // leaves scope.
    gui_lock(test.gui);
    gui_layer_remove_input_callback(layer, ble_per_test_input);
    label_free(test.front);
    label_free(test.back);
    gui_unlock(test.gui);
    quon_record_close(RECORD_GUI);
    quon_event_loop_free(test.event_loop);
    return 0;
}
