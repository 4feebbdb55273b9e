#pragma once

// GUI service: owns the front LED matrix (72 × 16, RGB888 stored blue, green, red) and the back
// OLED (L8) as drawing surfaces, gives applications four layers to put widgets on, routes key
// events to whatever is showing and hands finished frames to the two display services. Record
// "gui" holds the Gui object.

#include "widget.h"

#include <input.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

/// In routing order: System sees an event first, Bottom last. Drawn the other way round.
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

/// Returns true when it consumed the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

/// Service entry ("Gui"): never returns.
int32_t gui_srv(void* context);

/// The toolkit's global lock (not recursive). Any thread but the GUI thread holds it while it
/// creates, changes or deletes widgets and while it reads a frame buffer.
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

/// An id of GuiLayerIdMax or more is a fatal check.
GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
/// The object an application creates its widgets on. On the back display the Main layer's root
/// is 148 px wide: the right-most 12 columns belong to the status bar.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);
/// Adds the callback at the head of the layer's list (called before those added earlier). A
/// null callback or a function already in the list is a fatal check.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
/// Removes the first item with that function; nothing happens when there is none.
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/// The display's draw buffer: front 3456 bytes (72 × 16 × blue, green, red), back width × height
/// grey bytes; rows top to bottom, no padding. Read it under gui_lock. An id of
/// GuiDisplayIdMax or more is a fatal check.
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);

#ifdef __cplusplus
}
#endif
