// SetupTheme: not implemented yet on the device; says so on both displays.

#include "kivo_scenes.h"

void kivo_scene_setup_theme_on_enter(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneSetupThemeData>(app);
    gui_lock(app->gui);
    // The front label goes in the front window, centred; the back label goes under the navigation
    // header and keeps its default alignment.
    data->front_label = label_alloc(app->front_window);
    label_set_text(data->front_label, "Not Implemented");
    widget_set_align(label_get_base(data->front_label), AlignCenter);
    data->back_label = label_alloc(nav_stack_get_base(app->nav_stack));
    label_set_text(data->back_label, "Not Implemented");
    gui_unlock(app->gui);
    // The transition starts only after both labels exist and the lock is released.
    kivo_start_transition(app);
}

bool kivo_scene_setup_theme_on_event(const SceneManagerEvent* event, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // The location pushed on the way in is popped here, before the scene manager goes back.
        kivo_pop_location(app);
        return false; // back to Setup
    }
    return false;
}

void kivo_scene_setup_theme_on_exit(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneSetupThemeData>(app);
    gui_lock(app->gui);
    // Both labels are freed under the same lock that was held while they were built.
    label_free(data->front_label);
    label_free(data->back_label);
    gui_unlock(app->gui);
    *data = {};
}
