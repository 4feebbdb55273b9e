// Next: waits for the user between intervals (or shows the end of the run). Holding Start shows
// the pressed look; releasing it goes on.

#include "kivo_scenes.h"

namespace {

// Frames of the waiting animation: 0..179 for the waiting loop and 180..185 for the pressed look.
constexpr uint32_t kLoopLastFrame = 179;
constexpr uint32_t kPressedFirstFrame = 180;
constexpr uint32_t kPressedLastFrame = 185;

// GUI thread.
bool next_input(const InputEvent* event, void* context) {
    // Only presses and releases of Start are consumed here; every other key and input type is left
    // unconsumed.
    if(event->key != InputKeyStart) return false;
    KivoApp* app = static_cast<KivoApp*>(context);
    // Both become custom events, so the scene state and the scene stack change on the
    // application's thread, not here.
    if(event->type == InputTypePress) {
        kivo_post_custom_event(app, KivoCustomEventStartPressed);
        return true;
    }
    if(event->type == InputTypeRelease) {
        kivo_post_custom_event(app, KivoCustomEventStartReleased);
        return true;
    }
    return false;
}

// The animation follows the state that runs next, where Idle means the run has ended.
const char* waiting_animation(KivoTimerState state) {
    switch(state) {
    case KivoTimerStateIdle: return KIVO_ANIMATIONS "finish_waiting_72x16.anim";
    case KivoTimerStateWork: return KIVO_ANIMATIONS "kivo_waiting_72x16.anim";
    case KivoTimerStateRest: return KIVO_ANIMATIONS "rest_waiting_72x16.anim";
    default: quon_crash("Kivo: unknown timer state");
    }
}

} // namespace

void kivo_scene_next_on_enter(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneNextData>(app);
    data->timer_state = kivo_timer_get_state(app->kivo_timer); // the state that runs next
    // Cleared so that a release whose press happened in an earlier scene is ignored.
    data->start_pressed = false;

    gui_lock(app->gui);
    data->front_anim = anim_image_alloc(app->front_window);
    // The loop range is set only when the animation loaded.
    if(anim_image_set_source(data->front_anim, waiting_animation(data->timer_state))) {
        anim_image_set_range(data->front_anim, 0, kLoopLastFrame, true, false);
    }
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), next_input, app);
    gui_unlock(app->gui);

    // Only the end of the run plays the completion sound.
    if(data->timer_state == KivoTimerStateIdle) kivo_play_sound(app, KIVO_SOUNDS "session_completed.snd");
    kivo_start_transition(app);
}

bool kivo_scene_next_on_event(const SceneManagerEvent* event, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneNextData>(app);
    // Back stops the engine and cuts the stack back to Start.
    if(event->type == SceneManagerEventTypeBack) {
        kivo_timer_stop(app->kivo_timer);
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KivoAppSceneIdStart);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // A press only changes the look; the choice is made on release.
    if(event->event == KivoCustomEventStartPressed) {
        data->start_pressed = true;
        gui_lock(app->gui);
        anim_image_set_range(data->front_anim, kPressedFirstFrame, kPressedLastFrame, false, false);
        gui_unlock(app->gui);
        return true;
    }
    if(event->event == KivoCustomEventStartReleased) {
        // A release whose press went to the scene before (the Start that brought us here) is
        // not a choice made here.
        if(!data->start_pressed) return true;
        // Work or Rest goes back to the Timer scene already on the stack and drops the scenes
        // above it; Idle, the end of the run, goes back to Start.
        switch(data->timer_state) {
        case KivoTimerStateWork:
            kivo_prepare_transition(app, KivoTransitionTypeWork);
            scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KivoAppSceneIdTimer);
            break;
        case KivoTimerStateRest:
            kivo_prepare_transition(app, KivoTransitionTypeRest);
            scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KivoAppSceneIdTimer);
            break;
        default:
            kivo_prepare_transition(app, KivoTransitionTypeDefault);
            scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KivoAppSceneIdStart);
            break;
        }
        return true;
    }
    return false;
}

void kivo_scene_next_on_exit(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneNextData>(app);
    gui_lock(app->gui);
    // The input callback is removed before the animation is freed, both under the GUI lock that
    // input callbacks also run under.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), next_input);
    anim_image_free(data->front_anim);
    gui_unlock(app->gui);
    // Reset so the next entry starts from a clean block.
    data->front_anim = nullptr;
    data->start_pressed = false;
}
