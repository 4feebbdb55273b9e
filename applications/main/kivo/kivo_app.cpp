// The focus timer application's frame: start-up, the event loop with the Back key and the
// custom events, the engine's reports, transitions, status lights, breadcrumbs, and exit.

#include "kivo_app_i.h"

#include <timer_card.h>
#include <transition_overlay.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#define TAG "Kivo"

namespace {

// Bits of KivoApp::engine_pending, delivered in this order.
constexpr uint32_t kReportMode = 1U << 0;
constexpr uint32_t kReportState = 1U << 1;
// Several reports of one kind before the application wakes merge into one bit, and the matching
// fields of engine_report keep only the latest values, so two ticks reach the scenes as one Tick
// that carries the second tick's times.
constexpr uint32_t kReportTick = 1U << 2;
constexpr uint32_t kReportEnded = 1U << 3;
// The loop's custom-event bit that wakes the application for the engine's reports.
constexpr uint32_t kLoopEngineBit = 1U << 0;

// GUI thread, lock held: only short Back is the frame's; every other key is left to the scenes.
bool kivo_input_callback(const InputEvent* event, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    // The GUI thread holds its lock here, and the application thread takes that same lock in
    // kivo_push_location and the other widget calls, so the put never waits: when all
    // KIVO_APP_QUEUE_SIZE slots are full, the press is dropped but still claimed.
    if(quon_message_queue_put(app->input_queue, event, 0) != QuonStatusOk) {
        QUON_LOG_W(TAG, "Back dropped: %u keys pending", unsigned(KIVO_APP_QUEUE_SIZE));
    }
    return true;
}

void kivo_input_queue_callback(QuonEventLoopObject* object, void* context) {
    (void)object;
    KivoApp* app = static_cast<KivoApp*>(context);
    InputEvent event;
    // Each queued Back goes to the scene manager in turn, so two quick presses can leave two
    // scenes in one pass.
    while(quon_message_queue_get(app->input_queue, &event, 0) == QuonStatusOk) {
        if(!scene_manager_handle_back_event(app->scene_manager)) {
            // Nothing left to go back to: the application ends.
            quon_event_loop_stop(app->event_loop);
            // The loop is stopped, so any Back presses still queued are never handled.
            return;
        }
    }
}

void kivo_event_queue_callback(QuonEventLoopObject* object, void* context) {
    (void)object;
    KivoApp* app = static_cast<KivoApp*>(context);
    // Take what is pending before handling any of it, so whatever the handlers wait for, the
    // queue has room for the events that arrive meanwhile.
    uint32_t events[KIVO_APP_QUEUE_SIZE];
    uint32_t count = 0;
    while(count < KIVO_APP_QUEUE_SIZE && quon_message_queue_get(app->event_queue, &events[count], 0) == QuonStatusOk) {
        count++;
    }
    for(uint32_t i = 0; i < count; i++) {
        // The scene handlers run after the drain, in the order the events were queued.
        scene_manager_handle_custom_event(app->scene_manager, events[i]);
    }
}

// Engine thread: store, then wake the application; never waits.
void kivo_engine_callback(const KivoTimerEvent* event, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    KivoEngineReport& report = app->engine_report;
    uint32_t bit = 0;
    // An event type outside the switch leaves bit at 0, so it only wakes the loop with nothing new
    // to deliver.
    switch(event->type) {
    case KivoTimerEventTypeTick:
        report.elapsed_s = event->time.elapsed_s;
        report.remain_s = event->time.remain_s;
        bit = kReportTick;
        break;
    case KivoTimerEventTypeModeChanged:
        report.mode = event->mode;
        bit = kReportMode;
        break;
    case KivoTimerEventTypeStateChanged:
        report.state = event->state;
        bit = kReportState;
        break;
    case KivoTimerEventTypeIntervalEnded:
        report.is_force_ended = event->is_force_ended;
        bit = kReportEnded;
        break;
    }
    // The fields above are written before the bit is set, so the application thread sees the
    // values once it takes the bit.
    report.pending.fetch_or(bit);
    quon_event_loop_set_custom_event(app->event_loop, kLoopEngineBit);
}

// Application thread: the engine's reports as custom events, in the engine's order.
void kivo_loop_custom_callback(uint32_t events, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    if(!(events & kLoopEngineBit)) return;
    // Taking and clearing all bits in one step means that a report arriving after this line sets a
    // fresh bit and wakes the loop again, so it is not lost. For example, a state change and its
    // first tick that both arrive before this runs give pending = kReportState | kReportTick,
    // which is delivered as StateChanged and then Tick.
    const uint32_t pending = app->engine_report.pending.exchange(0);
    static constexpr struct {
        uint32_t bit;
        uint32_t custom_event;
    } kOrder[] = {
        {kReportMode, KivoCustomEventTimerModeChanged},
        {kReportState, KivoCustomEventTimerStateChanged},
        {kReportTick, KivoCustomEventTimerTick},
        {kReportEnded, KivoCustomEventTimerIntervalEnded},
    };
    // The delivery order is fixed by kOrder and not by arrival, which matches the order in which
    // the engine sends mode, state and tick after a start or a skip.
    for(const auto& entry : kOrder) {
        // A scene that stopped listening (it left) gets nothing more.
        if(!app->engine_reports_on) return;
        if(pending & entry.bit) scene_manager_handle_custom_event(app->scene_manager, entry.custom_event);
    }
}

} // namespace

KivoApp* kivo_alloc(void) {
    KivoApp* app = new KivoApp{};
    app->event_loop = quon_event_loop_alloc();
    app->input_queue = quon_message_queue_alloc(KIVO_APP_QUEUE_SIZE, sizeof(InputEvent));
    app->event_queue = quon_message_queue_alloc(KIVO_APP_QUEUE_SIZE, sizeof(uint32_t));
    app->scene_manager = scene_manager_alloc(KIVO_APP_SCENES, KivoAppSceneIdMax, app);
    // The engine has to exist before the settings are loaded, because loading hands the
    // configuration to it.
    app->kivo_timer = kivo_timer_alloc();
    app->status_lights = static_cast<StatusLights*>(quon_record_open(RECORD_STATUS_LIGHTS));
    app->audio = static_cast<Audio*>(quon_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));

    // A good file configures the engine; otherwise "Loading default settings" and the
    // defaults are saved at once.
    kivo_settings_load_or_reset(&app->settings, app->kivo_timer);

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    // kivo_input_callback runs with this lock held, so no Back press can arrive until the widgets
    // below exist.
    gui_lock(app->gui);
    gui_layer_add_input_callback(layer, kivo_input_callback, app);
    app->front_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    app->transition_overlay =
        transition_overlay_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), app->front_window);
    app->back_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    app->nav_stack = nav_stack_alloc(app->back_window);
    nav_stack_set_image(app->nav_stack, KIVO_APP_HEADER_IMAGE);
    app->timer_card = timer_card_alloc(app->back_window);
    gui_unlock(app->gui);

    // Both queues are subscribed before the first scene is entered, so the events that scene
    // queues are handled once kivo_app runs the loop.
    quon_event_loop_subscribe_message_queue(app->event_loop, app->input_queue, QuonEventLoopEventIn,
                                            kivo_input_queue_callback, app);
    quon_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, QuonEventLoopEventIn,
                                            kivo_event_queue_callback, app);
    quon_event_loop_set_custom_event_callback(app->event_loop, kivo_loop_custom_callback, app);
    audio_set_volume(app->audio, KIVO_APP_VOLUME);
    kivo_set_status_lights(app, KivoStatusLightsTypeOff);
    scene_manager_next_scene(app->scene_manager, KivoAppSceneIdStart);
    return app;
}

void kivo_free(KivoApp* app) {
    quon_check(app);
    kivo_set_status_lights(app, KivoStatusLightsTypeOff);
    scene_manager_free(app->scene_manager); // exits the current scene (the engine stops reporting)
    // kivo_timer_set_callback is a synchronous request, so once it returns the engine thread calls
    // kivo_engine_callback no more, and the engine and the application can then be freed.
    kivo_timer_set_callback(app->kivo_timer, nullptr, nullptr);
    kivo_timer_free(app->kivo_timer);

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    // The input callback is removed before any widget is freed, under the same lock the callback
    // runs under.
    gui_layer_remove_input_callback(layer, kivo_input_callback);
    transition_overlay_free(app->transition_overlay);
    widget_free(app->front_window);
    widget_free(app->back_window); // with the navigation header and the timer card
    gui_unlock(app->gui);

    quon_record_close(RECORD_STATUS_LIGHTS);
    quon_record_close(RECORD_AUDIO);
    quon_record_close(RECORD_GUI);
    // The loop drops its subscriptions before the queues it watches are freed, and the loop itself
    // is freed after both.
    quon_event_loop_unsubscribe(app->event_loop, reinterpret_cast<QuonEventLoopObject*>(app->input_queue));
    quon_event_loop_unsubscribe(app->event_loop, reinterpret_cast<QuonEventLoopObject*>(app->event_queue));
    quon_message_queue_free(app->input_queue);
    quon_message_queue_free(app->event_queue);
    quon_event_loop_free(app->event_loop);
    delete app;
}

void kivo_send_custom_event(KivoApp* app, uint32_t custom_event) {
    quon_check(app);
    // This waits as long as it takes for room in the queue; a put that fails in any other way
    // stops the program through the check.
    quon_check(quon_message_queue_put(app->event_queue, &custom_event, QuonWaitForever) == QuonStatusOk);
}

void kivo_post_custom_event(KivoApp* app, uint32_t custom_event) {
    quon_check(app);
    // This never waits: when the queue is full the event is dropped with a warning, for callers
    // that must not block.
    if(quon_message_queue_put(app->event_queue, &custom_event, 0) != QuonStatusOk) {
        QUON_LOG_W(TAG, "Event %lu dropped: %u events pending", (unsigned long)custom_event,
                   unsigned(KIVO_APP_QUEUE_SIZE));
    }
}

void kivo_prepare_transition(KivoApp* app, KivoTransitionType type) {
    quon_check(app);
    quon_check(type < KivoTransitionTypeMax);
    gui_lock(app->gui);
    transition_overlay_set_preset(app->transition_overlay, &KIVO_TRANSITION_PRESETS[type]);
    // The overlay is shown with the new preset but does not play until kivo_start_transition,
    // which plays whatever preset was set here last.
    transition_overlay_show(app->transition_overlay);
    gui_unlock(app->gui);
}

void kivo_start_transition(KivoApp* app) {
    quon_check(app);
    gui_lock(app->gui);
    transition_overlay_start(app->transition_overlay);
    gui_unlock(app->gui);
}

void kivo_set_status_lights(KivoApp* app, KivoStatusLightsType type) {
    quon_check(app);
    quon_check(type < KivoStatusLightsTypeMax);
    // The check keeps type below KivoStatusLightsTypeMax, so it stays inside the range used to
    // index KIVO_STATUS_LIGHTS_COMMANDS.
    status_lights_send_command(app->status_lights, &KIVO_STATUS_LIGHTS_COMMANDS[type]);
}

void kivo_push_location(KivoApp* app, const char* name) {
    quon_check(app);
    quon_check(name);
    gui_lock(app->gui);
    nav_stack_push_location(app->nav_stack, name);
    gui_unlock(app->gui);
}

void kivo_pop_location(KivoApp* app) {
    quon_check(app);
    gui_lock(app->gui);
    nav_stack_pop_location(app->nav_stack);
    gui_unlock(app->gui);
}

void kivo_listen_to_engine(KivoApp* app, bool listen) {
    quon_check(app);
    // The flag changes first, so a wake that is already queued delivers nothing once listening is
    // turned off.
    app->engine_reports_on = listen;
    if(listen) {
        // Stale bits from an earlier subscription are cleared before the new callback can set
        // fresh ones.
        app->engine_report.pending = 0;
        kivo_timer_set_callback(app->kivo_timer, kivo_engine_callback, app);
    } else {
        // The engine never waits for the application, so this request cannot deadlock.
        kivo_timer_set_callback(app->kivo_timer, nullptr, nullptr);
        // No report can arrive after the synchronous removal above, so clearing here leaves
        // nothing behind.
        app->engine_report.pending = 0;
    }
}

void kivo_play_sound(KivoApp* app, const char* path) {
    quon_check(app);
    quon_check(path);
    // A sound that cannot be played is only logged, and the caller goes on.
    if(!audio_play_file(app->audio, path)) QUON_LOG_W(TAG, "Cannot play %s", path);
}

extern "C" int32_t kivo_app(void* arg) {
    (void)arg;
    KivoApp* app = kivo_alloc();
    // This returns once quon_event_loop_stop is called, as when Back finds no scene to return to.
    quon_event_loop_run(app->event_loop);
    kivo_free(app);
    return 0;
}
