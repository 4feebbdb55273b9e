// The placeholder screen: a centred label on each display's Main layer. Keys are turned into
// custom events of the application's loop, as playing a sound waits for the audio service and
// must not hold up the GUI thread.

#include "dummy.h"

#include <audio.h>
#include <gui.h>
#include <modules/label.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "Dummy"

namespace {

enum : uint32_t {
    DummyEventBack = 1U << 0,
    DummyEventStart = 1U << 1,
};

struct Dummy {
    QuonEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    Label* labels[GuiDisplayIdMax];
    bool exit_on_back;
};

// GUI thread, lock held.
bool dummy_input(const InputEvent* event, void* context) {
    Dummy* dummy = static_cast<Dummy*>(context);
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyBack) {
        quon_event_loop_set_custom_event(dummy->event_loop, DummyEventBack);
        return true;
    }
    if(event->key == InputKeyStart) {
        quon_event_loop_set_custom_event(dummy->event_loop, DummyEventStart);
        return true;
    }
    return false;
}

void dummy_custom_event(uint32_t events, void* context) {
    Dummy* dummy = static_cast<Dummy*>(context);
    if((events & DummyEventBack) && dummy->exit_on_back) quon_event_loop_stop(dummy->event_loop);
    if(events & DummyEventStart) {
        if(!audio_play_file(dummy->audio, DUMMY_SOUND_PATH)) QUON_LOG_W(TAG, "Cannot play %s", DUMMY_SOUND_PATH);
    }
}

} // namespace

extern "C" int32_t dummy_app(void* context) {
    const char* text = context ? static_cast<const char*>(context) : DUMMY_DEFAULT_TEXT;
    Dummy dummy = {};
    dummy.exit_on_back = context == nullptr;
    dummy.event_loop = quon_event_loop_alloc();
    quon_event_loop_set_custom_event_callback(dummy.event_loop, dummy_custom_event, &dummy);
    dummy.audio = static_cast<Audio*>(quon_record_open(RECORD_AUDIO));
    dummy.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    GuiLayer* layer = gui_get_layer(dummy.gui, GuiLayerIdMain);

    gui_lock(dummy.gui);
    gui_layer_add_input_callback(layer, dummy_input, &dummy);
    for(int display = GuiDisplayIdFront; display < GuiDisplayIdMax; display++) {
        const GuiDisplayId id = static_cast<GuiDisplayId>(display);
        dummy.labels[id] = label_alloc(gui_layer_get_root_widget(layer, id));
        widget_set_align(label_get_base(dummy.labels[id]), AlignCenter);
        label_set_text(dummy.labels[id], text);
    }
    gui_unlock(dummy.gui);

    // Runs until Back (started without an argument) or the loader's stop signal.
    quon_event_loop_run(dummy.event_loop);

    gui_lock(dummy.gui);
    gui_layer_remove_input_callback(layer, dummy_input);
    for(Label* label : dummy.labels) label_free(label);
    gui_unlock(dummy.gui);
    quon_record_close(RECORD_GUI);
    quon_record_close(RECORD_AUDIO);
    quon_event_loop_free(dummy.event_loop);
    return 0;
}
