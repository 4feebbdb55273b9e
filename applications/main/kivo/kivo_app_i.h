#pragma once

// The focus timer application's frame: the object the scenes share, its custom events, scene
// ids, and the calls the scenes make. Included by the application's own files and its tests.

#include "kivo_app.h"
#include "nav_stack.h"
#include "run_later.h"
#include "scene_manager.h"
#include "setup_grid.h"

#include <kivo_presets.h>
#include <kivo_settings.h>
#include <kivo_timer.h>

#include <audio.h>
#include <gui.h>
#include <status_lights.h>

#include <core/event_loop.h>
#include <core/message_queue.h>

#include <atomic>

#define KIVO_APP_QUEUE_SIZE 8
#define KIVO_APP_ASSETS "/ext/apps_assets/kivo/"
#define KIVO_APP_HEADER_IMAGE KIVO_APP_ASSETS "images/header_kivo_39x16.bin"
#define KIVO_APP_VOLUME 0.5f

typedef struct TransitionOverlay TransitionOverlay;
typedef struct TimerCard TimerCard;

typedef enum {
    KivoAppSceneIdStart = 0,
    KivoAppSceneIdOverview = 1,
    KivoAppSceneIdTimer = 2,
    KivoAppSceneIdNext = 3,
    KivoAppSceneIdProgress = 4,
    KivoAppSceneIdSetup = 5,
    KivoAppSceneIdSetupTimer = 6,
    KivoAppSceneIdSetupTheme = 7,
    KivoAppSceneIdMax = 8,
} KivoAppSceneId;

/// Values below 100 are menu indexes sent by menus.
typedef enum {
    KivoCustomEventTimerTick = 100,
    KivoCustomEventTimerModeChanged = 101,
    KivoCustomEventTimerStateChanged = 102,
    KivoCustomEventTimerIntervalEnded = 103,
    KivoCustomEventTimerSequenceEnded = 104, // reserved, never sent
    KivoCustomEventTimerToggle = 105,
    KivoCustomEventTimerSkip = 106,
    KivoCustomEventTimeIncrement = 107,
    KivoCustomEventTimeDecrement = 108,
    KivoCustomEventStartPressed = 109,
    KivoCustomEventStartReleased = 110,
    KivoCustomEventStartShortPressed = 111,
} KivoCustomEvent;

/// What the engine reported, kept by the frame for the Timer scene: the engine's thread writes
/// it and raises a bit on the application's loop, which turns the bits into the custom events
/// 100..103 (mode, state, tick, end of interval, in that order) on the application's thread.
/// The engine therefore never waits for the application, which may be waiting for the engine.
typedef struct {
    std::atomic<uint32_t> elapsed_s;
    std::atomic<uint32_t> remain_s;
    std::atomic<uint32_t> mode;  // KivoTimerMode
    std::atomic<uint32_t> state; // KivoTimerState
    std::atomic<bool> is_force_ended;
    std::atomic<uint32_t> pending; // reports not yet delivered, one bit each
} KivoEngineReport;

typedef struct KivoApp {
    QuonEventLoop* event_loop;
    QuonMessageQueue* input_queue; // InputEvent: short Back only
    QuonMessageQueue* event_queue; // uint32_t custom events
    SceneManager* scene_manager;
    KivoTimer* kivo_timer;
    StatusLights* status_lights;
    Audio* audio;
    Gui* gui;
    Widget* front_window;
    Widget* back_window;
    TransitionOverlay* transition_overlay;
    TimerCard* timer_card;
    NavStack* nav_stack;
    KivoSettings settings;
    KivoEngineReport engine_report;
    std::atomic<bool> engine_reports_on; // the Timer scene listens to the engine
} KivoApp;

/// The eight scenes in KivoAppSceneId order.
extern const Scene KIVO_APP_SCENES[KivoAppSceneIdMax];

KivoApp* kivo_alloc(void);
void kivo_free(KivoApp* app);

/// Puts the value on the event queue, waiting for room. From a thread other than the
/// application's and the GUI's (the GUI thread uses kivo_post_custom_event).
void kivo_send_custom_event(KivoApp* app, uint32_t custom_event);

/// From the GUI thread (input and menu callbacks, which run with the GUI lock held): puts the
/// value on the event queue without waiting. While 8 events are pending the application thread
/// may itself be waiting for the GUI lock, so an event that finds no room is dropped (logged).
void kivo_post_custom_event(KivoApp* app, uint32_t custom_event);

/// Loads transition preset `type` into the overlay and shows it (the old picture stays frozen).
void kivo_prepare_transition(KivoApp* app, KivoTransitionType type);

/// Starts the overlay's animation (end of a scene's enter callback).
void kivo_start_transition(KivoApp* app);

void kivo_set_status_lights(KivoApp* app, KivoStatusLightsType type);

/// Breadcrumbs of the navigation header (GUI lock taken here).
void kivo_push_location(KivoApp* app, const char* name);
void kivo_pop_location(KivoApp* app);

/// The engine's events start or stop reaching the current scene as custom events 100..103.
void kivo_listen_to_engine(KivoApp* app, bool listen);

/// Plays a sound file of the application's assets.
void kivo_play_sound(KivoApp* app, const char* path);
