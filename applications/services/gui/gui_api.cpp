// The GUI's client calls: lock, layers, roots, input callbacks, frame buffers.

#include "gui_i.h"

#include <core/check.h>

#include <algorithm>

extern "C" {

void gui_lock(Gui* gui) {
    quon_check(gui);
    // The gui argument is only checked; the lock taken is the toolkit's single global lock,
    // whatever Gui is passed.
    ui_lock();
}

void gui_unlock(Gui* gui) {
    quon_check(gui);
    ui_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    quon_check(gui);
    // Casting to uint32_t turns a negative id into a large value, so this one comparison also
    // rejects it.
    quon_check(static_cast<uint32_t>(layer_id) < GuiLayerIdMax);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    quon_check(layer);
    quon_check(static_cast<uint32_t>(display_id) < GuiDisplayIdMax);
    return widget_from_obj(layer->roots[display_id]);
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    quon_check(layer);
    quon_check(callback);
    auto& items = layer->input_items;
    // Duplicates are matched by function alone, so the same function with a different context is
    // still refused.
    quon_check(std::none_of(items.begin(), items.end(), [&](const GuiInputItem& i) { return i.callback == callback; }));
    items.insert(items.begin(), GuiInputItem{callback, context});
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    quon_check(layer);
    auto& items = layer->input_items;
    // Matching by function alone, the context plays no part; since add refuses duplicates, at most
    // one item can match.
    auto it = std::find_if(items.begin(), items.end(), [&](const GuiInputItem& i) { return i.callback == callback; });
    if(it != items.end()) items.erase(it);
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    quon_check(gui);
    quon_check(static_cast<uint32_t>(display_id) < GuiDisplayIdMax);
    return gui->displays[display_id].buffer;
}
}
