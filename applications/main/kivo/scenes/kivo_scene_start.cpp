// Start: the logo and the animated START / SETUP menu on the front, the same two entries under
// the navigation header on the back.

#include "kivo_scenes.h"

namespace {

// Passed to the animated menu as its idle and transition frame counts.
constexpr uint32_t kMenuIdleFrames = 120;
constexpr uint32_t kMenuTransitionFrames = 10;
// These indices are both the menu item ids and the custom event codes that on_event compares.
constexpr uint32_t kItemStart = 0;
constexpr uint32_t kItemSetup = 1;

// GUI thread.
void menu_chosen(uint32_t index, void* context) {
    // The chosen index becomes a custom event, so the scene change happens in on_event rather than
    // inside the menu callback.
    kivo_post_custom_event(static_cast<KivoApp*>(context), index);
}

} // namespace

void kivo_scene_start_on_enter(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneStartData>(app);

    gui_lock(app->gui);
    // Here the back display shows the navigation stack with the menu; START and the Timer scene
    // swap these two back.
    widget_set_visible(timer_card_get_base(app->timer_card), false);
    widget_set_visible(nav_stack_get_base(app->nav_stack), true);

    data->front_layout = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    data->front_logo = anim_image_alloc(flex_layout_get_base(data->front_layout));
    if(anim_image_set_source(data->front_logo, KIVO_ANIMATIONS "start_logo_41x16.anim")) {
        // The loop is turned off only when the source loaded.
        anim_image_set_loop(data->front_logo, false); // played once
    }
    data->front_menu = anim_menu_alloc(flex_layout_get_base(data->front_layout));
    anim_menu_set_source(data->front_menu, KIVO_ANIMATIONS "start_menu_31x16.anim", kMenuIdleFrames,
                         kMenuTransitionFrames);
    anim_menu_set_callback(data->front_menu, menu_chosen, app);

    // The back menu lives under the navigation stack rather than in the front layout, so on_exit
    // frees it on its own.
    data->back_menu = menu_alloc(nav_stack_get_base(app->nav_stack));
    menu_add_item(data->back_menu, "START", nullptr, KIVO_IMAGES "start_12x12.bin", kItemStart, nullptr, nullptr);
    menu_add_item(data->back_menu, "SETUP", nullptr, KIVO_IMAGES "setup_12x12.bin", kItemSetup, nullptr, nullptr);
    gui_unlock(app->gui);

    kivo_start_transition(app);
}

bool kivo_scene_start_on_event(const SceneManagerEvent* event, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false; // Back ends the application
    if(event->event == kItemStart) {
        // The timer card is shown with its header and time hidden; the Timer scene's on_enter
        // turns the header on again.
        gui_lock(app->gui);
        widget_set_visible(nav_stack_get_base(app->nav_stack), false);
        widget_set_visible(timer_card_get_base(app->timer_card), true);
        timer_card_show_header(app->timer_card, false);
        timer_card_show_time(app->timer_card, false);
        gui_unlock(app->gui);
        kivo_prepare_transition(app, KivoTransitionTypeSelect);
        KivoTimerConfig config;
        // The engine's current configuration picks the route: an Interval run goes through
        // Overview first, any other mode goes straight to Timer.
        kivo_timer_get_config(app->kivo_timer, &config);
        scene_manager_next_scene(app->scene_manager,
                                 config.mode == KivoTimerModeInterval ? KivoAppSceneIdOverview : KivoAppSceneIdTimer);
    } else if(event->event == kItemSetup) {
        // The pushed location is popped by the setup scenes when Back leaves them.
        kivo_push_location(app, "SETUP");
        scene_manager_next_scene(app->scene_manager, KivoAppSceneIdSetup);
    }
    // Every custom event counts as handled, even an index that matches neither item.
    return true;
}

void kivo_scene_start_on_exit(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneStartData>(app);
    gui_lock(app->gui);
    flex_layout_free(data->front_layout); // with the logo and the menu
    menu_free(data->back_menu);
    gui_unlock(app->gui);
    *data = {};
}
