// The GUI service: its objects in start-up order, the record and the loop.

#include "gui_i.h"

#include <back_display.h>
#include <power.h>
#include <front_display.h>

#include <gui_addons/gui_port.h>
#include <gui_addons/gui_theme.h>

#include <core/check.h>
#include <core/record.h>

#include <cstdlib>

namespace {

// Runs in the publisher's (input service's) thread: only hands the event over, waiting for
// room as long as it takes.
void gui_input_events_callback(const void* message, void* context) {
    Gui* gui = static_cast<Gui*>(context);
    quon_check(quon_message_queue_put(gui->input_queue, message, QuonWaitForever) == QuonStatusOk);
}

void gui_flush(ui_display_t* display, const ui_area_t* area, uint8_t* buffer, void* context) {
    GuiDisplay* gui_display = static_cast<GuiDisplay*>(context);
    const ui_coord_t width = ui_display_get_width(display);
    const ui_coord_t height = ui_display_get_height(display);
    // Direct mode with one buffer: every flush hands over the whole picture.
    quon_check(buffer == gui_display->buffer);
    quon_check(area->x1 == 0 && area->y1 == 0 && area->x2 == width - 1 && area->y2 == height - 1);
    gui_display->draw(gui_display->driver, buffer);
    ui_display_flush_ready(display);
}

void gui_display_create(GuiDisplay* gui_display, const GuiDisplayOutput* output, ui_coord_t width, ui_coord_t height,
                        ui_color_format_t format, GuiThemeDisplay theme) {
    gui_display->driver = quon_record_open(output->record);
    gui_display->draw = output->draw;
    gui_display->buffer_size = static_cast<size_t>(width) * static_cast<size_t>(height) * ui_color_format_bytes(format);
    gui_display->buffer = static_cast<uint8_t*>(calloc(1, gui_display->buffer_size));
    gui_display->display = ui_display_create(width, height, format, gui_display->buffer, gui_flush, gui_display);
    quon_check(gui_display->display);
    ui_display_set_theme(gui_display->display, gui_theme_get(theme));
}

void gui_layers_init(Gui* gui) {
    for(uint32_t d = 0; d < GuiDisplayIdMax; d++) {
        ui_display_t* display = gui->displays[d].display;
        ui_obj_t* screen = ui_display_get_screen_active(display);
        gui->layers[GuiLayerIdSystem].roots[d] = ui_display_get_layer_sys(display);
        gui->layers[GuiLayerIdTop].roots[d] = ui_display_get_layer_top(display);
        gui->layers[GuiLayerIdBottom].roots[d] = ui_display_get_layer_bottom(display);
        if(d == GuiDisplayIdFront) {
            gui->layers[GuiLayerIdMain].roots[d] = screen;
        } else {
            // The right-most columns stay free for the status bar on the System layer.
            ui_obj_t* main = ui_obj_create(screen);
            ui_obj_set_size(main, ui_display_get_width(display) - GUI_STATUS_BAR_WIDTH, UI_PCT(100));
            gui->layers[GuiLayerIdMain].roots[d] = main;
        }
    }
}

void gui_back_display_draw(void* driver, const uint8_t* frame) {
    back_display_draw(static_cast<BackDisplaySrv*>(driver), frame);
}

void gui_front_display_draw(void* driver, const uint8_t* frame) {
    front_display_draw(static_cast<FrontDisplaySrv*>(driver), frame);
}

} // namespace

Gui* gui_alloc(const GuiPlatform* platform) {
    quon_check(platform);
    Gui* gui = new Gui();

    // 1. Power, the loop and the input queue.
    gui->power = quon_record_open(RECORD_POWER);
    gui->event_loop = quon_event_loop_alloc();
    gui->input_queue = quon_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    quon_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, QuonEventLoopEventIn, gui_input_handler,
                                            gui);

    // 2. The toolkit's periodic work on the loop's tick (1 ms system ticks).
    quon_event_loop_tick_set(gui->event_loop, GUI_TICK_MS, gui_tick, gui);

    // 3. The toolkit on the core runtime, and its drive 'C'.
    ui_hooks_t hooks;
    gui_port_hooks_init(&hooks);
    ui_init(&hooks);
    if(platform->fs) gui_fs_register(platform->fs);

    // 4, 5. The displays.
    gui_display_create(&gui->displays[GuiDisplayIdFront], &platform->outputs[GuiDisplayIdFront], GUI_FRONT_WIDTH,
                       GUI_FRONT_HEIGHT, UI_COLOR_FORMAT_RGB888, GuiThemeDisplayFront);
    gui_display_create(&gui->displays[GuiDisplayIdBack], &platform->outputs[GuiDisplayIdBack],
                       static_cast<ui_coord_t>(platform->back_width), static_cast<ui_coord_t>(platform->back_height),
                       UI_COLOR_FORMAT_L8, GuiThemeDisplayBack);

    // 6. The layers' roots; their input lists start empty.
    gui_layers_init(gui);

    // 7. Key events.
    gui->input_events = static_cast<QuonPubSub*>(quon_record_open(RECORD_INPUT_EVENTS));
    gui->input_subscription = quon_pubsub_subscribe(gui->input_events, gui_input_events_callback, gui);
    return gui;
}

extern "C" int32_t gui_srv(void* context) {
    (void)context;
    GuiPlatform platform = {};
    platform.outputs[GuiDisplayIdFront] = GuiDisplayOutput{RECORD_FRONT_DISPLAY, gui_front_display_draw};
    platform.outputs[GuiDisplayIdBack] = GuiDisplayOutput{RECORD_BACK_DISPLAY, gui_back_display_draw};
    platform.back_width = back_display_get_width();
    platform.back_height = back_display_get_height();
    platform.fs = gui_storage_fs_backend();
    Gui* gui = gui_alloc(&platform);
    // 8. The record.
    quon_record_create(RECORD_GUI, gui);
    quon_event_loop_run(gui->event_loop);
    quon_crash("Gui loop ended");
}
