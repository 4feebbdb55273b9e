// Input Test: events come from the "input_events" pubsub (so the switch keys, which the GUI
// does not route to applications that do not want them, show too), are forwarded into the
// application's queue and shown under the GUI lock. The last event is large on the front; the
// back keeps the last few events as a list with a running count.

#include "input_test.h"

#include <desktop.h>
#include <gui.h>
#include <gui_addons/gui_theme.h>
#include <input.h>
#include <modules/label.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <stdio.h>
#include <string.h>

#define TAG "InputTest"

namespace {

constexpr size_t kHistory = 5;
constexpr size_t kLineSize = 32;

struct InputTest {
    QuonEventLoop* event_loop;
    QuonMessageQueue* queue;
    QuonPubSub* input_events;
    QuonPubSubSubscription* subscription;
    Desktop* desktop;
    Gui* gui;
    Label* front_key;
    Label* front_type;
    Label* back_title;
    Label* back_history;
    char history[kHistory][kLineSize];
    uint32_t count;
};

// The names without their enumeration prefix ("InputKeyOk" shows as "Ok").
const char* input_test_key_name(uint8_t key) {
    const char* name = input_get_key_name(static_cast<InputKey>(key));
    return strncmp(name, "InputKey", 8) == 0 ? name + 8 : name;
}

const char* input_test_type_name(uint8_t type) {
    const char* name = input_get_type_name(static_cast<InputType>(type));
    return strncmp(name, "InputType", 9) == 0 ? name + 9 : name;
}

// Input thread: only forwards into the application's queue.
void input_test_on_event(const void* message, void* context) {
    InputTest* test = static_cast<InputTest*>(context);
    // Never blocks the input service: a full queue drops the event (shown by the count gap).
    quon_message_queue_put(test->queue, message, 0);
}

// GUI thread, lock held: a short Back ends the tool. Everything else is left to others, which
// here is nobody: the tool shows events from the pubsub, not from the GUI's routing.
bool input_test_input(const InputEvent* event, void* context) {
    InputTest* test = static_cast<InputTest*>(context);
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        quon_event_loop_stop(test->event_loop);
    }
    return true;
}

void input_test_show(InputTest* test, const InputEvent* event) {
    test->count++;
    for(size_t i = kHistory - 1; i > 0; i--) memcpy(test->history[i], test->history[i - 1], kLineSize);
    snprintf(test->history[0], kLineSize, "%lu %s %s", static_cast<unsigned long>(test->count),
             input_test_key_name(event->key), input_test_type_name(event->type));
    char lines[kHistory * kLineSize] = "";
    for(size_t i = 0; i < kHistory && test->history[i][0]; i++) {
        if(i) strncat(lines, "\n", sizeof(lines) - strlen(lines) - 1);
        strncat(lines, test->history[i], sizeof(lines) - strlen(lines) - 1);
    }

    gui_lock(test->gui);
    label_set_text(test->front_key, input_test_key_name(event->key));
    label_set_text(test->front_type, input_test_type_name(event->type));
    label_set_text(test->back_history, lines);
    gui_unlock(test->gui);
}

void input_test_queue_callback(QuonEventLoopObject* object, void* context) {
    (void)object;
    InputTest* test = static_cast<InputTest*>(context);
    InputEvent event;
    while(quon_message_queue_get(test->queue, &event, 0) == QuonStatusOk) {
        if(event.key >= InputKeyMAX || event.type >= InputTypeMAX) continue;
        QUON_LOG_I(TAG, "%s %s", input_test_key_name(event.key), input_test_type_name(event.type));
        input_test_show(test, &event);
    }
}

Label* input_test_label(Widget* parent, const char* font, Align align, const char* text) {
    Label* label = label_alloc(parent);
    widget_set_align(label_get_base(label), align);
    ui_obj_set_style_text_font(widget_get_obj(label_get_base(label)), gui_font_get(font), UI_PART_MAIN);
    label_set_text(label, text);
    return label;
}

} // namespace

extern "C" int32_t input_test_app(void* context) {
    (void)context;
    InputTest* test = new InputTest{};
    test->event_loop = quon_event_loop_alloc();
    test->queue = quon_message_queue_alloc(16, sizeof(InputEvent));
    quon_event_loop_subscribe_message_queue(test->event_loop, test->queue, QuonEventLoopEventIn,
                                            input_test_queue_callback, test);
    test->desktop = static_cast<Desktop*>(quon_record_open(RECORD_DESKTOP));
    test->gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    test->input_events = static_cast<QuonPubSub*>(quon_record_open(RECORD_INPUT_EVENTS));
    // While the tool runs the switch is a key like the others, not a request for another app.
    desktop_pin_current_app(test->desktop, true);

    GuiLayer* layer = gui_get_layer(test->gui, GuiLayerIdMain);
    gui_lock(test->gui);
    Widget* front = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    Widget* back = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    test->front_key = input_test_label(front, "tiny5_8", AlignTopMid, "Input");
    test->front_type = input_test_label(front, "tiny5_8", AlignBottomMid, "Test");
    test->back_title = input_test_label(back, "tiny5_8", AlignTopLeft, "Input Test - press keys");
    test->back_history = input_test_label(back, "cubic_12", AlignTopLeft, "");
    widget_set_pos(label_get_base(test->back_history), 0, 10);
    gui_layer_add_input_callback(layer, input_test_input, test);
    gui_unlock(test->gui);

    test->subscription = quon_pubsub_subscribe(test->input_events, input_test_on_event, test);

    // Runs until a short Back or the loader's stop signal.
    quon_event_loop_run(test->event_loop);

    quon_pubsub_unsubscribe(test->input_events, test->subscription);
    gui_lock(test->gui);
    gui_layer_remove_input_callback(layer, input_test_input);
    label_free(test->front_key);
    label_free(test->front_type);
    label_free(test->back_title);
    label_free(test->back_history);
    gui_unlock(test->gui);
    desktop_pin_current_app(test->desktop, false);

    quon_record_close(RECORD_INPUT_EVENTS);
    quon_record_close(RECORD_GUI);
    quon_record_close(RECORD_DESKTOP);
    quon_event_loop_unsubscribe(test->event_loop, test->queue);
    quon_message_queue_free(test->queue);
    quon_event_loop_free(test->event_loop);
    delete test;
    return 0;
}
