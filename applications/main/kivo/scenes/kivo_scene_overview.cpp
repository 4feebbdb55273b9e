// Overview (Interval mode): the plan of the run, work and rest lengths, then the timer.

#include "kivo_scenes.h"

namespace {

// How long the plan stays on screen before the timer starts on its own.
constexpr uint32_t kOverviewMs = 2250;

// Runs from the run-later timer. Switching scenes calls this scene's exit, which cancels and frees
// that run-later from inside this callback, which run_later allows.
void overview_done(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    kivo_prepare_transition(app, KivoTransitionTypeAutomatic);
    scene_manager_next_scene(app->scene_manager, KivoAppSceneIdTimer);
}

} // namespace

void kivo_scene_overview_on_enter(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneOverviewData>(app);
    KivoTimerConfig config;
    kivo_timer_get_config(app->kivo_timer, &config);

    gui_lock(app->gui);
    data->front_bg_anim = anim_image_alloc(app->front_window);
    if(anim_image_set_source(data->front_bg_anim, KIVO_ANIMATIONS "overview_72x16.anim")) {
        anim_image_set_loop(data->front_bg_anim, false);
    }
    data->front_overview_label = overview_label_alloc(app->front_window);
    // Shows the configured work and rest lengths in minutes.
    overview_label_set_intervals(data->front_overview_label, config.work_time_mn, config.rest_time_mn);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kivo_scene_start_short_input, app);
    gui_unlock(app->gui);

    data->run_later = run_later(app->event_loop, overview_done, app, kOverviewMs);
    kivo_start_transition(app);
}

bool kivo_scene_overview_on_event(const SceneManagerEvent* event, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    // Skipping the wait goes to the Timer scene at once, with the Skip transition instead of
    // Automatic.
    if(event->type == SceneManagerEventTypeCustom && event->event == KivoCustomEventStartShortPressed) {
        kivo_prepare_transition(app, KivoTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, KivoAppSceneIdTimer);
        return true;
    }
    // Leaving Back unconsumed lets the manager pop this scene and re-enter the one below.
    if(event->type == SceneManagerEventTypeBack) {
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        return false; // back to Start
    }
    return false;
}

void kivo_scene_overview_on_exit(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneOverviewData>(app);
    // The reset at the end clears this pointer, so a later exit never cancels the same run-later
    // twice.
    if(data->run_later) run_later_cancel(data->run_later);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kivo_scene_start_short_input);
    overview_label_free(data->front_overview_label);
    anim_image_free(data->front_bg_anim);
    gui_unlock(app->gui);
    *data = {};
}
