// Progress (Interval run, between intervals): after work the count of finished work intervals,
// after rest the "rest done" picture; then Next.

#include "kivo_scenes.h"

namespace {

// The count shown after work stays longer than the picture shown after rest.
constexpr uint32_t kAfterWorkMs = 4000;
constexpr uint32_t kAfterRestMs = 1500;

// Runs from the run-later timer, as in the Overview scene.
void progress_done(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    kivo_prepare_transition(app, KivoTransitionTypeAutomatic);
    scene_manager_next_scene(app->scene_manager, KivoAppSceneIdNext); // the exit cancels this run-later
}

} // namespace

void kivo_scene_progress_on_enter(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneProgressData>(app);
    // The engine has already moved on when this scene enters: Rest or Idle after work, Work after
    // rest.
    const KivoTimerState state = kivo_timer_get_state(app->kivo_timer);
    uint32_t delay_ms = 0;
    // Idle here means the last work interval ended the run.
    if(state == KivoTimerStateRest || state == KivoTimerStateIdle) {
        // A work interval just ended.
        KivoTimerCycles cycles;
        // Example: 3 done with 2 configured passes 3 and 3; 2 done of 4 passes 2 and 4.
        kivo_timer_get_cycles(app->kivo_timer, &cycles);
        gui_lock(app->gui);
        data->front_progress_view = progress_view_alloc(app->front_window);
        // A settings change during the run may leave fewer cycles configured than were done.
        progress_view_set_progress(data->front_progress_view, cycles.done_count,
                                   cycles.total_count < cycles.done_count ? cycles.done_count : cycles.total_count);
        gui_unlock(app->gui);
        delay_ms = kAfterWorkMs;
        kivo_set_status_lights(app, KivoStatusLightsTypeWork);
    } else {
        // Any other state fails this check.
        quon_check(state == KivoTimerStateWork); // a rest just ended
        gui_lock(app->gui);
        data->front_rest_image = image_alloc(app->front_window);
        image_set_source(data->front_rest_image, KIVO_IMAGES "rest_done_72x16.bin");
        gui_unlock(app->gui);
        delay_ms = kAfterRestMs;
        kivo_set_status_lights(app, KivoStatusLightsTypeRest);
    }
    // The input callback is added in both branches.
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kivo_scene_start_short_input, app);
    gui_unlock(app->gui);
    // Uses the delay chosen above: 4000 ms after work, 1500 ms after rest.
    data->run_later = run_later(app->event_loop, progress_done, app, delay_ms);
    kivo_start_transition(app);
}

bool kivo_scene_progress_on_event(const SceneManagerEvent* event, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // The engine keeps its waiting interval: starting again resumes it.
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        // Everything above Start is dropped from the stack.
        scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KivoAppSceneIdStart);
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == KivoCustomEventStartShortPressed) {
        kivo_prepare_transition(app, KivoTransitionTypeSkip);
        scene_manager_next_scene(app->scene_manager, KivoAppSceneIdNext);
        return true;
    }
    return false;
}

void kivo_scene_progress_on_exit(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneProgressData>(app);
    if(data->run_later) run_later_cancel(data->run_later);
    // The lights are turned off whichever branch set them.
    kivo_set_status_lights(app, KivoStatusLightsTypeOff);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), kivo_scene_start_short_input);
    // Only one of the two was allocated; the other is null, from the zeroed block or from the
    // reset at the end.
    if(data->front_progress_view) progress_view_free(data->front_progress_view);
    if(data->front_rest_image) image_free(data->front_rest_image);
    gui_unlock(app->gui);
    *data = {};
}
