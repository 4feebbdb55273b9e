#pragma once

// The eight scenes of the focus timer and their private data (kept by the scene manager for the
// application's life). Each scene builds its widgets on enter, reacts to keys and custom events,
// and frees its widgets on exit.

#include "../kivo_app_i.h"

#include <anim_menu.h>
#include <timer_card.h>
#include <transition_overlay.h>
#include <overview_label.h>
#include <pause_overlay.h>
#include <progress_bar.h>
#include <progress_view.h>
#include <timer_indicator.h>
#include <timer_label.h>

#include <core/check.h>

#include <modules/anim_image.h>
#include <modules/flex_layout.h>
#include <modules/image.h>
#include <modules/label.h>
#include <modules/menu.h>
#include <modules/var_item_list.h>

#define KIVO_ANIMATIONS KIVO_APP_ASSETS "animations/"
#define KIVO_IMAGES KIVO_APP_ASSETS "images/"
#define KIVO_SOUNDS KIVO_APP_ASSETS "sounds/"

typedef struct {
    FlexLayout* front_layout;
    AnimImage* front_logo;
    AnimMenu* front_menu;
    Menu* back_menu;
} KivoSceneStartData;

typedef struct {
    AnimImage* front_bg_anim;
    OverviewLabel* front_overview_label;
    RunLater* run_later;
} KivoSceneOverviewData;

typedef struct {
    FlexLayout* front_flex;
    TimerIndicator* timer_indicator;
    TimerLabel* timer_label;
    ProgressBar* progress_bar;
    PauseOverlay* pause_overlay;
    RunLater* run_later;
    KivoTimerMode timer_mode;
    KivoTimerTime timer_time;
    KivoTimerState timer_state;
    bool is_paused;
    bool is_force_ended;
} KivoSceneTimerData;

typedef struct {
    AnimImage* front_anim;
    KivoTimerState timer_state;
    bool start_pressed; // a Start press was seen here, so its release is ours
} KivoSceneNextData;

typedef struct {
    ProgressView* front_progress_view;
    Image* front_rest_image;
    RunLater* run_later;
} KivoSceneProgressData;

typedef struct {
    Menu* front_menu;
    Menu* back_menu;
} KivoSceneSetupData;

typedef enum {
    KivoSetupItemMode = 0,
    KivoSetupItemTime,
    KivoSetupItemWork,
    KivoSetupItemRest,
    KivoSetupItemCycles,
    KivoSetupItemAutostart,
    KivoSetupItemDemoMode,
    KivoSetupItemMax,
} KivoSetupItem;

typedef struct {
    VarItemList* list;
    VarItem* items[KivoSetupItemMax];
} KivoSetupContainer;

typedef struct {
    KivoSetupContainer containers[2]; // front, back
    KivoTimerConfig timer_config;     // working copy, written under the GUI lock
    KivoApp* app;
} KivoSceneSetupTimerData;

typedef struct {
    Label* front_label;
    Label* back_label;
} KivoSceneSetupThemeData;

#define KIVO_SCENE_DECLARE(name)                                                                                       \
    void kivo_scene_##name##_on_enter(void* context);                                                                  \
    void kivo_scene_##name##_on_exit(void* context);                                                                   \
    bool kivo_scene_##name##_on_event(const SceneManagerEvent* event, void* context);

KIVO_SCENE_DECLARE(start)
KIVO_SCENE_DECLARE(overview)
KIVO_SCENE_DECLARE(timer)
KIVO_SCENE_DECLARE(next)
KIVO_SCENE_DECLARE(progress)
KIVO_SCENE_DECLARE(setup)
KIVO_SCENE_DECLARE(setup_timer)
KIVO_SCENE_DECLARE(setup_theme)

#undef KIVO_SCENE_DECLARE

/// The current scene's data of the application.
template <typename T>
T* kivo_scene_data(KivoApp* app) {
    return static_cast<T*>(scene_manager_get_current_scene_data(app->scene_manager));
}

/// What a short Start means in the Overview and Progress scenes (GUI thread).
bool kivo_scene_start_short_input(const InputEvent* event, void* context);
