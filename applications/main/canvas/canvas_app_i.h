#pragma once

// The CanvasApp object, its per-element state and its events, shared by the application's
// source files and its tests.

#include "canvas_app.h"

#include <modules/image.h>
#include <modules/label.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/mutex.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#define CANVAS_QUEUE_SIZE (16U)

typedef struct {
    CanvasApp* canvas;
    char* id; // private copy of the element id
} CanvasWidgetTimeoutContext;

typedef struct {
    QuonEventLoopTimer* timeout_timer;           // may be null
    CanvasWidgetTimeoutContext* timeout_context; // may be null
    CanvasElementType type;
    union {
        Image* image;
        Label* text;
    };
} CanvasWidget;

typedef enum {
    CanvasAppEventExit = 0,
    CanvasAppEventSetTimeout = 1,
} CanvasAppEventType;

typedef struct {
    CanvasAppEventType type;
    char* element_id; // SetTimeout: a copy owned by the event, freed when it is handled
    uint32_t timeout_value;
} CanvasAppQueueEvent;

struct CanvasApp {
    QuonEventLoop* event_loop;
    QuonMessageQueue* event_queue;
    QuonMutex* widget_list_mutex;
    Gui* gui;
    std::map<std::string, CanvasWidget> widgets;
    QuonString* app_id;
    // Set once the loop has stopped: nothing new is accepted and nobody waits for queue room.
    std::atomic<bool> ending;
};

/// True for a path inside CANVAS_ASSETS_FOLDER: the folder, "/", then one or more names, none
/// of them empty, "." or "..", and no backslash.
bool canvas_path_is_allowed(const char* path);

/// Applies one element (widget_list_mutex held). A SetTimeout the element needs is appended to
/// `timeouts` (the caller posts them once the mutex is released). False when it is refused.
bool canvas_element_update(CanvasApp* canvas, const CanvasElement* element, std::vector<CanvasAppQueueEvent>* timeouts);
