// The GUI thread's handlers: the toolkit's periodic work and input routing.

#include "gui_i.h"

#include <core/check.h>

#include <algorithm>

namespace {

// Step a: every direct child widget of the layer's roots, front then back; all are called.
bool gui_layer_feed_widgets(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(ui_obj_t* root : layer->roots) {
        // Looked up by index at each step: a feed may add or delete objects.
        for(uint32_t i = 0; i < ui_obj_get_child_count(root); i++) {
            ui_obj_t* child = ui_obj_get_child(root, static_cast<int32_t>(i));
            if(!ui_obj_has_class(child, &widget_class)) continue;
            if(widget_input(widget_from_obj(child), event)) consumed = true;
        }
    }
    return consumed;
}

// Step b: the layer's callbacks, most recently added first; all are called. A callback may
// add or remove callbacks: the walk uses a copy, and skips an item removed meanwhile.
bool gui_layer_call_callbacks(GuiLayer* layer, const InputEvent* event) {
    if(layer->input_items.empty()) return false;
    const std::vector<GuiInputItem> items = layer->input_items;
    bool consumed = false;
    for(const GuiInputItem& item : items) {
        const auto& live = layer->input_items;
        bool present = std::any_of(live.begin(), live.end(), [&](const GuiInputItem& i) {
            return i.callback == item.callback && i.context == item.context;
        });
        if(present && item.callback(event, item.context)) consumed = true;
    }
    return consumed;
}

} // namespace

void gui_tick(void* context) {
    (void)context;
    // Timers, animations, display refreshes and flushes all run here, in the GUI thread.
    ui_timer_handler();
}

void gui_input_route(Gui* gui, const InputEvent* event) {
    quon_check(gui);
    quon_check(event);
    for(GuiLayer& layer : gui->layers) {
        bool consumed = gui_layer_feed_widgets(&layer, event);
        if(!consumed) consumed = gui_layer_call_callbacks(&layer, event);
        if(consumed) return;
    }
}

void gui_input_handler(QuonEventLoopObject* object, void* context) {
    (void)object;
    Gui* gui = static_cast<Gui*>(context);
    gui_lock(gui);
    InputEvent event;
    while(quon_message_queue_get(gui->input_queue, &event, 0) == QuonStatusOk) {
        gui_input_route(gui, &event);
    }
    gui_unlock(gui);
}
