#pragma once

// The Gui object, its displays and layers, and the functions shared by the service's files and
// its tests.

#include "gui.h"

#include <gui_addons/gui_fs.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>

#include <stddef.h>

#include <vector>

#define GUI_INPUT_QUEUE_SIZE (16U)
#define GUI_TICK_MS (8U)
/// Columns at the right of the back display kept for the status bar.
#define GUI_STATUS_BAR_WIDTH (12)
#define GUI_FRONT_WIDTH (72)
#define GUI_FRONT_HEIGHT (16)

typedef struct {
    GuiInputCallback callback;
    void* context;
} GuiInputItem;

/// Where finished frames go. The service passes the display services' draw calls; tests record.
typedef struct {
    /// The record holding the display service's object ("front_display" / "back_display").
    const char* record;
    void (*draw)(void* driver, const uint8_t* frame);
} GuiDisplayOutput;

typedef struct {
    GuiDisplayOutput outputs[GuiDisplayIdMax];
    size_t back_width;
    size_t back_height;
    /// Files behind the toolkit's drive 'C'; NULL registers none.
    const GuiFsBackend* fs;
} GuiPlatform;

typedef struct {
    ui_display_t* display;
    uint8_t* buffer;
    size_t buffer_size;
    void* driver; // the opened display service
    void (*draw)(void* driver, const uint8_t* frame);
} GuiDisplay;

struct GuiLayer {
    std::vector<GuiInputItem> input_items; // most recently added first
    ui_obj_t* roots[GuiDisplayIdMax];
};

struct Gui {
    void* power;
    QuonEventLoop* event_loop;
    QuonMessageQueue* input_queue;
    QuonPubSub* input_events;
    QuonPubSubSubscription* input_subscription;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

/// Start-up steps 1 to 7 (records opened, toolkit, displays, layers, input subscription); the
/// caller creates the record and runs the loop.
Gui* gui_alloc(const GuiPlatform* platform);

/// Handlers (gui_handlers.cpp), on the GUI thread: the loop tick running the toolkit, the input
/// queue drained under the lock, one event walked through the layers (lock held).
void gui_tick(void* context);
void gui_input_handler(QuonEventLoopObject* object, void* context);
void gui_input_route(Gui* gui, const InputEvent* event);

/// The storage service's files behind the toolkit's drive 'C' (gui_storage.cpp).
const GuiFsBackend* gui_storage_fs_backend(void);
