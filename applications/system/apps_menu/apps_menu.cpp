// The applications menu: one list per display, both moved by the same keys; the front list's
// selection goes to the desktop through the application's own queue, as the selection callback
// runs on the GUI thread.

#include "apps_menu.h"

#include <desktop.h>
#include <firmware_applications/firmware_applications.h>
#include <gui.h>
#include <modules/submenu.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>

#define TAG "AppsMenu"

namespace {

struct AppsMenu {
    QuonEventLoop* event_loop;
    QuonMessageQueue* queue;
    Desktop* desktop;
    Gui* gui;
    Submenu* submenus[GuiDisplayIdMax];
};

// GUI thread, lock held: must not wait, so a selection made while one is still pending is
// dropped (the pending one opens an application anyway).
void apps_menu_item_selected(uint32_t index, void* context) {
    AppsMenu* menu = static_cast<AppsMenu*>(context);
    if(quon_message_queue_put(menu->queue, &index, 0) != QuonStatusOk) {
        QUON_LOG_D(TAG, "Selection %lu dropped", static_cast<unsigned long>(index));
    }
}

void apps_menu_queue_callback(QuonEventLoopObject* object, void* context) {
    (void)object;
    AppsMenu* menu = static_cast<AppsMenu*>(context);
    uint32_t index = 0;
    quon_check(quon_message_queue_get(menu->queue, &index, 0) == QuonStatusOk);
    if(index >= KORVANE_APPS_COUNT) {
        QUON_LOG_E(TAG, "Failed to select app %s", "");
        return;
    }
    const char* name = KORVANE_APPS[index].name;
    if(desktop_replace_current_app(menu->desktop, name, nullptr)) {
        QUON_LOG_D(TAG, "Selected app %s", name);
    } else {
        QUON_LOG_E(TAG, "Failed to select app %s", name);
    }
}

} // namespace

extern "C" int32_t apps_menu_app(void* context) {
    (void)context;
    AppsMenu menu = {};
    menu.event_loop = quon_event_loop_alloc();
    menu.queue = quon_message_queue_alloc(1, sizeof(uint32_t));
    menu.desktop = static_cast<Desktop*>(quon_record_open(RECORD_DESKTOP));
    menu.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    quon_event_loop_subscribe_message_queue(menu.event_loop, menu.queue, QuonEventLoopEventIn, apps_menu_queue_callback,
                                            &menu);

    GuiLayer* layer = gui_get_layer(menu.gui, GuiLayerIdMain);
    gui_lock(menu.gui);
    for(int display = GuiDisplayIdFront; display < GuiDisplayIdMax; display++) {
        const GuiDisplayId id = static_cast<GuiDisplayId>(display);
        menu.submenus[id] = submenu_alloc(gui_layer_get_root_widget(layer, id));
        for(size_t i = 0; i < KORVANE_APPS_COUNT; i++) {
            // Only the front list selects; the back one follows the same keys.
            submenu_add_item(menu.submenus[id], KORVANE_APPS[i].name, static_cast<uint32_t>(i),
                             id == GuiDisplayIdFront ? apps_menu_item_selected : nullptr, &menu);
        }
    }
    gui_unlock(menu.gui);

    // Runs until the loader asks the application to exit.
    quon_event_loop_run(menu.event_loop);

    gui_lock(menu.gui);
    for(Submenu* submenu : menu.submenus) submenu_free(submenu);
    gui_unlock(menu.gui);
    quon_record_close(RECORD_GUI);
    quon_record_close(RECORD_DESKTOP);
    quon_event_loop_unsubscribe(menu.event_loop, menu.queue);
    quon_message_queue_free(menu.queue);
    quon_event_loop_free(menu.event_loop);
    return 0;
}
