// The scene table, in KivoAppSceneId order, and what several scenes share.

#include "kivo_scenes.h"

// Each entry takes the scene's enter, exit and event handlers by name, plus the size of the data
// kept for it.
#define KIVO_SCENE(name, data)                                                                                         \
    { kivo_scene_##name##_on_enter, kivo_scene_##name##_on_exit, kivo_scene_##name##_on_event, sizeof(data) }

const Scene KIVO_APP_SCENES[KivoAppSceneIdMax] = {
    KIVO_SCENE(start, KivoSceneStartData),
    KIVO_SCENE(overview, KivoSceneOverviewData),
    KIVO_SCENE(timer, KivoSceneTimerData),
    KIVO_SCENE(next, KivoSceneNextData),
    KIVO_SCENE(progress, KivoSceneProgressData),
    KIVO_SCENE(setup, KivoSceneSetupData),
    KIVO_SCENE(setup_timer, KivoSceneSetupTimerData),
    KIVO_SCENE(setup_theme, KivoSceneSetupThemeData),
};

bool kivo_scene_start_short_input(const InputEvent* event, void* context) {
    // Only a short Start is taken and turned into KivoCustomEventStartShortPressed; every other
    // key returns false and passes on.
    if(event->type != InputTypeShort || event->key != InputKeyStart) return false;
    kivo_post_custom_event(static_cast<KivoApp*>(context), KivoCustomEventStartShortPressed);
    return true;
}
