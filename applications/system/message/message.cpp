// The message screen: one label on the front display's Main layer; a short Back ends it, every
// other key passes on.

#include "message.h"

#include <gui.h>
#include <modules/label.h>

#include <core/event_loop.h>
#include <core/record.h>

namespace {

struct MessageApp {
    QuonEventLoop* event_loop;
    Gui* gui;
    Label* label;
};

// GUI thread, lock held.
bool message_input(const InputEvent* event, void* context) {
    MessageApp* app = static_cast<MessageApp*>(context);
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        quon_event_loop_stop(app->event_loop);
        return true;
    }
    return false;
}

} // namespace

extern "C" int32_t message_app(void* context) {
    const char* text = context ? static_cast<const char*>(context) : MESSAGE_DEFAULT_TEXT;
    MessageApp app = {};
    app.event_loop = quon_event_loop_alloc();
    app.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(app.gui, GuiLayerIdMain);

    gui_lock(app.gui);
    gui_layer_add_input_callback(layer, message_input, &app);
    Widget* root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    app.label = label_alloc(root);
    // As wide as the display, so a long text (a loader error) wraps instead of running off it.
    widget_set_width(label_get_base(app.label), widget_get_width(root));
    label_set_text(app.label, text);
    gui_unlock(app.gui);

    // Runs until a short Back or the loader's stop signal.
    quon_event_loop_run(app.event_loop);

    gui_lock(app.gui);
    gui_layer_remove_input_callback(layer, message_input);
    label_free(app.label);
    gui_unlock(app.gui);
    quon_record_close(RECORD_GUI);
    quon_event_loop_free(app.event_loop);
    return 0;
}
