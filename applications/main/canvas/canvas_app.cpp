// The canvas application: its loop and events, element updates from other threads, lifetimes
// and the end of the application. Lock order everywhere: widget_list_mutex, then the GUI lock.

#include "canvas_app_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdlib>
#include <cstring>

#define TAG "CanvasApp"

namespace {

char* copy_text(const char* text) {
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    quon_check(copy);
    std::memcpy(copy, text, size);
    return copy;
}

void lock_widgets(CanvasApp* canvas) {
    quon_check(quon_mutex_acquire(canvas->widget_list_mutex, QuonWaitForever) == QuonStatusOk);
}

void unlock_widgets(CanvasApp* canvas) {
    quon_check(quon_mutex_release(canvas->widget_list_mutex) == QuonStatusOk);
}

// GUI lock held.
void widget_free_content(CanvasWidget* widget) {
    if(widget->type == CanvasElementTypeImage) {
        if(widget->image) image_free(widget->image);
    } else {
        if(widget->text) label_free(widget->text);
    }
}

void timeout_context_free(CanvasWidgetTimeoutContext* context) {
    if(!context) return;
    std::free(context->id);
    delete context;
}

// Waits for room until the application is ending; then the event is dropped (its loop no longer
// runs, so nobody would take it).
void post_event(CanvasApp* canvas, CanvasAppQueueEvent* event) {
    while(!canvas->ending.load()) {
        if(quon_message_queue_put(canvas->event_queue, event, 50) == QuonStatusOk) return;
    }
    std::free(event->element_id);
}

// Lifetime end (application thread).
void lifetime_end(void* context) {
    auto* timeout_context = static_cast<CanvasWidgetTimeoutContext*>(context);
    CanvasApp* canvas = timeout_context->canvas;
    lock_widgets(canvas);
    auto entry = canvas->widgets.find(timeout_context->id);
    quon_check(entry != canvas->widgets.end());
    CanvasWidget widget = entry->second;
    quon_check(widget.timeout_context == timeout_context);
    // The loop applies timer requests on its next pass: a timer that was due when a redraw made
    // the element permanent (and freed the timer) may still fire once on the current pass.
    if(!widget.timeout_timer) {
        unlock_widgets(canvas);
        return;
    }
    quon_event_loop_timer_free(widget.timeout_timer);
    gui_lock(canvas->gui);
    widget_free_content(&widget);
    gui_unlock(canvas->gui);
    QUON_LOG_D(TAG, "Element %s expired", timeout_context->id);
    canvas->widgets.erase(entry);
    timeout_context_free(timeout_context);
    const bool empty = canvas->widgets.empty();
    unlock_widgets(canvas);
    if(empty) quon_event_loop_stop(canvas->event_loop);
}

// Application thread.
void set_timeout(CanvasApp* canvas, const char* id, uint32_t timeout) {
    lock_widgets(canvas);
    auto entry = canvas->widgets.find(id);
    // The element may have expired after the event was posted: nothing left to do. An element
    // drawn anew under the same id without a lifetime has no timeout context; a lifetime meant
    // for its expired namesake does not apply to it.
    if(entry != canvas->widgets.end()) {
        CanvasWidget& widget = entry->second;
        if(timeout > 0 && widget.timeout_context) {
            if(!widget.timeout_timer) {
                widget.timeout_timer = quon_event_loop_timer_alloc(canvas->event_loop, lifetime_end,
                                                                   QuonEventLoopTimerTypeOnce, widget.timeout_context);
            }
            quon_event_loop_timer_start(widget.timeout_timer, timeout * 1000U);
        } else if(timeout == 0 && widget.timeout_timer) {
            quon_event_loop_timer_free(widget.timeout_timer);
            widget.timeout_timer = nullptr;
        }
    }
    unlock_widgets(canvas);
}

void event_callback(QuonEventLoopObject* object, void* context) {
    (void)object;
    CanvasApp* canvas = static_cast<CanvasApp*>(context);
    CanvasAppQueueEvent event;
    quon_check(quon_message_queue_get(canvas->event_queue, &event, 0) == QuonStatusOk);
    switch(event.type) {
    case CanvasAppEventExit: quon_event_loop_stop(canvas->event_loop); break;
    case CanvasAppEventSetTimeout:
        set_timeout(canvas, event.element_id, event.timeout_value);
        std::free(event.element_id);
        break;
    default: quon_crash("Unknown canvas event");
    }
}

// GUI thread, GUI lock held.
bool input_callback(const InputEvent* event, void* context) {
    CanvasApp* canvas = static_cast<CanvasApp*>(context);
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    CanvasAppQueueEvent exit_event = {CanvasAppEventExit, nullptr, 0};
    // The GUI thread must not wait here: the application thread may be waiting for the GUI lock
    // this thread holds. A full queue stops the loop directly, which ends the application the
    // same way.
    if(quon_message_queue_put(canvas->event_queue, &exit_event, 0) != QuonStatusOk)
        quon_event_loop_stop(canvas->event_loop);
    return true;
}

CanvasApp* canvas_alloc() {
    auto* canvas = new CanvasApp{};
    canvas->event_loop = quon_event_loop_alloc();
    canvas->event_queue = quon_message_queue_alloc(CANVAS_QUEUE_SIZE, sizeof(CanvasAppQueueEvent));
    quon_event_loop_subscribe_message_queue(canvas->event_loop, canvas->event_queue, QuonEventLoopEventIn,
                                            event_callback, canvas);
    canvas->widget_list_mutex = quon_mutex_alloc(QuonMutexTypeNormal);
    canvas->gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    canvas->app_id = quon_string_alloc();
    gui_lock(canvas->gui);
    gui_layer_add_input_callback(gui_get_layer(canvas->gui, GuiLayerIdMain), input_callback, canvas);
    gui_unlock(canvas->gui);
    return canvas;
}

void canvas_free(CanvasApp* canvas) {
    lock_widgets(canvas);
    gui_lock(canvas->gui);
    gui_layer_remove_input_callback(gui_get_layer(canvas->gui, GuiLayerIdMain), input_callback);
    for(auto& entry : canvas->widgets) {
        CanvasWidget& widget = entry.second;
        if(widget.timeout_timer) quon_event_loop_timer_free(widget.timeout_timer);
        timeout_context_free(widget.timeout_context);
        widget_free_content(&widget);
    }
    gui_unlock(canvas->gui);
    canvas->widgets.clear();
    unlock_widgets(canvas);
    quon_record_close(RECORD_GUI);

    // Events nobody handled still own their id copies.
    CanvasAppQueueEvent event;
    while(quon_message_queue_get(canvas->event_queue, &event, 0) == QuonStatusOk) std::free(event.element_id);
    quon_event_loop_unsubscribe(canvas->event_loop, canvas->event_queue);
    quon_string_free(canvas->app_id);
    quon_message_queue_free(canvas->event_queue);
    quon_event_loop_free(canvas->event_loop);
    quon_mutex_free(canvas->widget_list_mutex);
    delete canvas;
}

} // namespace

bool canvas_element_update(CanvasApp* canvas, const CanvasElement* element,
                           std::vector<CanvasAppQueueEvent>* timeouts) {
    quon_check(element->element_id);
    quon_check(element->display < GuiDisplayIdMax);
    quon_check(element->type == CanvasElementTypeImage || element->type == CanvasElementTypeText);
    const auto type = static_cast<CanvasElementType>(element->type);
    const char* path = nullptr;
    if(type == CanvasElementTypeImage) {
        quon_check(element->file_path);
        path = quon_string_get_cstr(element->file_path);
        if(!canvas_path_is_allowed(path)) {
            QUON_LOG_W(TAG, "Image path outside %s refused: %s", CANVAS_ASSETS_FOLDER, path);
            return false;
        }
    } else {
        quon_check(element->text_str);
    }

    CanvasWidget widget = {};
    widget.type = type;
    auto entry = canvas->widgets.find(element->element_id);
    if(entry != canvas->widgets.end()) {
        if(entry->second.type != type) {
            QUON_LOG_W(TAG, "Element %s cannot change its type", element->element_id);
            return false;
        }
        widget = entry->second;
    }

    gui_lock(canvas->gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(canvas->gui, GuiLayerIdMain),
                                             static_cast<GuiDisplayId>(element->display));
    Widget* base = nullptr;
    if(type == CanvasElementTypeImage) {
        if(!widget.image) widget.image = image_alloc(root);
        // An unreadable file shows the load-error picture; the element still counts as drawn.
        image_set_source(widget.image, path);
        base = image_get_base(widget.image);
    } else {
        if(!widget.text) widget.text = label_alloc(root);
        label_set_text(widget.text, element->text_str);
        base = label_get_base(widget.text);
    }
    widget_set_pos(base, element->x, element->y);
    gui_unlock(canvas->gui);

    if((element->timeout > 0 || widget.timeout_timer) && !widget.timeout_context) {
        widget.timeout_context = new CanvasWidgetTimeoutContext{canvas, copy_text(element->element_id)};
    }
    canvas->widgets[element->element_id] = widget;

    if(element->timeout == 0 && !widget.timeout_timer) return true;
    timeouts->push_back(
        CanvasAppQueueEvent{CanvasAppEventSetTimeout, copy_text(element->element_id), element->timeout});
    return true;
}

extern "C" {

bool canvas_show_elements(CanvasApp* canvas, const char* app_id, CanvasElementsArray elements) {
    quon_check(canvas && app_id && elements);
    std::vector<CanvasAppQueueEvent> timeouts;
    bool ok = true;
    lock_widgets(canvas);
    if(canvas->ending.load()) {
        ok = false;
    } else if(quon_string_empty(canvas->app_id)) {
        quon_string_set_str(canvas->app_id, app_id);
    } else if(std::strcmp(quon_string_get_cstr(canvas->app_id), app_id) != 0) {
        QUON_LOG_W(TAG, "Canvas owned by %s, %s refused", quon_string_get_cstr(canvas->app_id), app_id);
        ok = false;
    }
    for(size_t i = 0; ok && i < elements->size; i++) ok = canvas_element_update(canvas, &elements->items[i], &timeouts);
    unlock_widgets(canvas);
    // Posted after the mutex is released: the application thread needs the mutex to handle them,
    // so waiting for queue room while holding it could wait for ever.
    for(CanvasAppQueueEvent& event : timeouts) post_event(canvas, &event);
    return ok;
}

int32_t canvas_app(void* args) {
    (void)args;
    CanvasApp* canvas = canvas_alloc();
    quon_record_create(RECORD_CANVAS, canvas);
    quon_event_loop_run(canvas->event_loop);
    canvas->ending.store(true);
    // Callers that opened the record finish their call first.
    while(!quon_record_destroy(RECORD_CANVAS)) quon_delay_ms(5);
    canvas_free(canvas);
    return 0;
}

} // extern "C"
