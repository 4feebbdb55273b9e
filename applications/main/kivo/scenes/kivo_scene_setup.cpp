// Setup: TIMER (with the configured mode) and THEME.

#include "kivo_scenes.h"

namespace {

// Menu item indexes. They are below 100, so as custom events they cannot clash with the
// KivoCustomEvent values.
constexpr uint32_t kItemTimer = 0;
constexpr uint32_t kItemTheme = 1;

// GUI thread.
void menu_chosen(uint32_t index, void* context) {
    // Called with the GUI lock held, so the index goes on the queue without waiting.
    kivo_post_custom_event(static_cast<KivoApp*>(context), index);
}

} // namespace

void kivo_scene_setup_on_enter(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneSetupData>(app);
    KivoTimerConfig config;
    kivo_timer_get_config(app->kivo_timer, &config);
    // A mode outside the name table shows an empty name.
    const char* mode_name = config.mode < KivoTimerModeMax ? kivo_timer_get_mode_names()[config.mode] : "";

    gui_lock(app->gui);
    data->front_menu = menu_alloc(app->front_window);
    menu_add_item(data->front_menu, "TIMER", mode_name, KIVO_IMAGES "timer_8x8.bin", kItemTimer, menu_chosen, app);
    menu_add_item(data->front_menu, "THEME", "", KIVO_IMAGES "theme_8x8.bin", kItemTheme, menu_chosen, app);
    // The back display gets the same items under the navigation header, without callbacks, so only
    // the front menu reacts to a choice.
    data->back_menu = menu_alloc(nav_stack_get_base(app->nav_stack));
    menu_add_item(data->back_menu, "TIMER", mode_name, KIVO_IMAGES "timer_12x12.bin", kItemTimer, nullptr, nullptr);
    menu_add_item(data->back_menu, "THEME", "", KIVO_IMAGES "theme_12x12.bin", kItemTheme, nullptr, nullptr);
    gui_unlock(app->gui);
    kivo_start_transition(app);
}

bool kivo_scene_setup_on_event(const SceneManagerEvent* event, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Drops this scene's breadcrumb; leaving Back unconsumed lets the manager pop back to
        // Start.
        kivo_pop_location(app);
        return false; // back to Start
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kItemTimer) {
        // The breadcrumb is pushed before the switch, so it is already in place when the sub-scene
        // enters.
        kivo_push_location(app, "TIMER");
        scene_manager_next_scene(app->scene_manager, KivoAppSceneIdSetupTimer);
        return true;
    }
    if(event->event == kItemTheme) {
        kivo_push_location(app, "THEME");
        scene_manager_next_scene(app->scene_manager, KivoAppSceneIdSetupTheme);
        return true;
    }
    return false;
}

void kivo_scene_setup_on_exit(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneSetupData>(app);
    gui_lock(app->gui);
    // Both menus are freed under the lock; the data block is zeroed afterwards.
    menu_free(data->front_menu);
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    *data = {};
}
