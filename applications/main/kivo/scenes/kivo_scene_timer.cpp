// Timer: the running interval. Indicator and time on the front with the progress row under them,
// the pause overlay on top; the timer card on the back. Keys: Start pauses and resumes, OK skips
// (Interval mode), Up / Down add or take 5 minutes, Back resumes a paused run or ends it.

#include "kivo_scenes.h"

namespace {

// Minutes added by Up and taken away by Down, both passed to kivo_timer_add_time.
constexpr int32_t kAddTimeMn = 5;
constexpr uint32_t kEndedDelayMs = 1000;
// With 3, the remaining seconds 3, 2 and 1 play the tick sound and 0 plays the finish sound.
constexpr uint32_t kCountdownFrom = 3;
constexpr int32_t kFlexSpacing = 2;

// Looks the data up by the Timer scene's id, not as the current scene, for the delayed callback
// that receives only the app.
KivoSceneTimerData* timer_data(KivoApp* app) {
    return static_cast<KivoSceneTimerData*>(scene_manager_get_scene_data(app->scene_manager, KivoAppSceneIdTimer));
}

// GUI thread.
bool timer_input(const InputEvent* event, void* context) {
    // Only short presses are taken; anything else returns false and passes on.
    if(event->type != InputTypeShort) return false;
    KivoApp* app = static_cast<KivoApp*>(context);
    // Each key only posts a custom event, and on_event does the work.
    switch(event->key) {
    case InputKeyUp: kivo_post_custom_event(app, KivoCustomEventTimeIncrement); return true;
    case InputKeyDown: kivo_post_custom_event(app, KivoCustomEventTimeDecrement); return true;
    case InputKeyOk: kivo_post_custom_event(app, KivoCustomEventTimerSkip); return true;
    case InputKeyStart: kivo_post_custom_event(app, KivoCustomEventTimerToggle); return true;
    default: return false;
    }
}

void update_status_lights(KivoApp* app, KivoSceneTimerData* data) {
    // The lights are off while the run is paused or idle; otherwise Rest and every other state
    // pick their own colour.
    if(data->is_paused || data->timer_state == KivoTimerStateIdle) {
        kivo_set_status_lights(app, KivoStatusLightsTypeOff);
    } else {
        kivo_set_status_lights(app, data->timer_state == KivoTimerStateRest ? KivoStatusLightsTypeRest
                                                                            : KivoStatusLightsTypeWork);
    }
}

void on_tick(KivoApp* app, KivoSceneTimerData* data) {
    // The engine's latest report is copied into the scene data before anything is drawn.
    data->timer_time.elapsed_s = app->engine_report.elapsed_s;
    data->timer_time.remain_s = app->engine_report.remain_s;
    const uint32_t elapsed = data->timer_time.elapsed_s;
    const uint32_t remain = data->timer_time.remain_s;
    gui_lock(app->gui);
    // The bar is hidden in Infinite mode, so it is only updated when visible.
    if(widget_is_visible(progress_bar_get_base(data->progress_bar))) {
        // The sum is widened to 64 bits so it cannot overflow, and a zero total shows 0; for
        // example elapsed 90 and remain 210 give 90 / 300 = 0.3.
        const uint64_t total = uint64_t(elapsed) + remain;
        progress_bar_set_value(data->progress_bar, total ? float(double(elapsed) / double(total)) : 0.0f);
    }
    timer_label_set_time(data->timer_label, remain);
    timer_card_set_time(app->timer_card, remain);
    gui_unlock(app->gui);
    // The sounds play after the lock is released.
    if(remain == 0) {
        kivo_play_sound(app, KIVO_SOUNDS "countdown_finish.snd");
    } else if(remain <= kCountdownFrom) {
        kivo_play_sound(app, KIVO_SOUNDS "countdown_tick.snd");
    }
}

void on_mode(KivoApp* app, KivoSceneTimerData* data) {
    // The mode is read from the report's atomic value.
    data->timer_mode = KivoTimerMode(app->engine_report.mode.load());
    quon_check(data->timer_mode < KivoTimerModeMax);
    const bool infinite = data->timer_mode == KivoTimerModeInfinite;
    int32_t x = 0;
    int32_t y = 0;
    // The flex row is placed at (1, 1) in Infinite mode, at (0, 1) in Simple mode and at (0, 0) in
    // Interval mode.
    if(infinite) {
        x = 1;
        y = 1;
    } else if(data->timer_mode == KivoTimerModeSimple) {
        y = 1;
    }
    gui_lock(app->gui);
    widget_set_pos(flex_layout_get_base(data->front_flex), x, y);
    // Infinite mode has no remaining time, so the label, the bar and the card's time are all
    // hidden.
    widget_set_visible(timer_label_get_base(data->timer_label), !infinite);
    widget_set_visible(progress_bar_get_base(data->progress_bar), !infinite);
    timer_card_show_time(app->timer_card, !infinite);
    gui_unlock(app->gui);
}

void on_state(KivoApp* app, KivoSceneTimerData* data) {
    data->timer_state = KivoTimerState(app->engine_report.state.load());
    gui_lock(app->gui);
    switch(data->timer_state) {
    case KivoTimerStateWork:
        // Infinite mode uses the big work indicator; while the mode is still unknown the small one
        // is used.
        timer_indicator_set_state(data->timer_indicator, data->timer_mode == KivoTimerModeInfinite
                                                             ? TimerIndicatorStateWorkBig
                                                             : TimerIndicatorStateWork);
        // Only an Interval run switches the bar to the work preset here.
        if(data->timer_mode == KivoTimerModeInterval) {
            progress_bar_set_preset(data->progress_bar, &KIVO_PROGRESS_BAR_PRESETS[KivoProgressBarPresetWork]);
        }
        break;
    case KivoTimerStateRest:
        // Only an Interval run rests.
        quon_check(data->timer_mode == KivoTimerModeInterval);
        timer_indicator_set_state(data->timer_indicator, TimerIndicatorStateRest);
        progress_bar_set_preset(data->progress_bar, &KIVO_PROGRESS_BAR_PRESETS[KivoProgressBarPresetRest]);
        break;
    // Idle and any other state leave the widgets as they are.
    default: break;
    }
    gui_unlock(app->gui);
    // The lights follow the new state after the lock is released.
    update_status_lights(app, data);
}

void continue_after_interval(KivoApp* app, KivoSceneTimerData* data) {
    // A forced end picks Skip, an ended Rest picks RestDone, and anything else picks WorkDone; an
    // Interval run then goes to Progress and every other mode goes to Next.
    KivoTransitionType transition = KivoTransitionTypeWorkDone;
    if(data->is_force_ended) {
        transition = KivoTransitionTypeSkip;
    } else if(data->timer_state == KivoTimerStateRest) {
        transition = KivoTransitionTypeRestDone;
    }
    kivo_prepare_transition(app, transition);
    scene_manager_next_scene(app->scene_manager,
                             data->timer_mode == KivoTimerModeInterval ? KivoAppSceneIdProgress : KivoAppSceneIdNext);
}

void ended_delay_done(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    continue_after_interval(app, timer_data(app)); // the scene's exit cancels this run-later
}

void on_interval_ended(KivoApp* app, KivoSceneTimerData* data) {
    // A forced end moves on at once; a natural end waits kEndedDelayMs.
    data->is_force_ended = app->engine_report.is_force_ended;
    if(data->is_force_ended) {
        continue_after_interval(app, data);
        return;
    }
    // The last second shows 0 (and its sound) a moment longer before the scene changes.
    quon_check(!data->run_later);
    // The stored handle lets on_exit cancel the callback, and while it is set Toggle and Skip are
    // ignored.
    data->run_later = run_later(app->event_loop, ended_delay_done, app, kEndedDelayMs);
}

void toggle_pause(KivoApp* app, KivoSceneTimerData* data) {
    // The flag flips first, so the overlay, header, indicator and lights all follow the new value;
    // the engine is toggled last.
    data->is_paused = !data->is_paused;
    gui_lock(app->gui);
    pause_overlay_show(data->pause_overlay, data->is_paused);
    timer_card_show_header(app->timer_card, !data->is_paused);
    AnimImage* indicator = timer_indicator_get_anim_image(data->timer_indicator);
    if(data->is_paused) {
        anim_image_stop(indicator);
    } else {
        anim_image_start(indicator);
    }
    gui_unlock(app->gui);
    update_status_lights(app, data);
    kivo_timer_toggle(app->kivo_timer);
}

} // namespace

void kivo_scene_timer_on_enter(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneTimerData>(app);
    // The scene data outlives the scene, so every visit starts from these values; KivoTimerModeMax
    // means no mode report has arrived yet.
    data->timer_state = KivoTimerStateIdle;
    data->timer_mode = KivoTimerModeMax;
    data->is_paused = false;
    data->is_force_ended = false;

    gui_lock(app->gui);
    data->front_flex = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    flex_layout_set_spacing(data->front_flex, kFlexSpacing);
    data->timer_indicator = timer_indicator_alloc(flex_layout_get_base(data->front_flex));
    timer_indicator_set_anim_sources(data->timer_indicator, &KIVO_TIMER_INDICATOR_ANIM_SOURCES);
    data->timer_label = timer_label_alloc(flex_layout_get_base(data->front_flex));
    data->progress_bar = progress_bar_alloc(app->front_window);
    // The progress bar sits at a fixed position in the front window, outside the flex row.
    widget_set_pos(progress_bar_get_base(data->progress_bar), 1, 15);
    data->pause_overlay = pause_overlay_alloc(app->front_window);
    widget_set_visible(timer_card_get_base(app->timer_card), true);
    widget_set_visible(nav_stack_get_base(app->nav_stack), false);
    timer_card_show_header(app->timer_card, true);
    // The main layer's input callback receives the keys until on_exit removes it.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), timer_input, app);
    gui_unlock(app->gui);

    // Listening is turned on before the timer starts, so the reports that the start causes reach
    // this scene.
    kivo_listen_to_engine(app, true);
    kivo_timer_start(app->kivo_timer);
    kivo_start_transition(app);
}

bool kivo_scene_timer_on_event(const SceneManagerEvent* event, void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneTimerData>(app);
    if(event->type == SceneManagerEventTypeBack) {
        if(data->is_paused) {
            // Back while paused only resumes the run.
            toggle_pause(app, data); // resume and stay
        } else {
            // A running timer is stopped, and the scene manager switches back to Start, leaving
            // the scenes in between.
            kivo_timer_stop(app->kivo_timer);
            kivo_prepare_transition(app, KivoTransitionTypeDefault);
            scene_manager_search_and_switch_to_previous_scene(app->scene_manager, KivoAppSceneIdStart);
        }
        return true;
    }
    // Events that are neither Back nor custom return false.
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case KivoCustomEventTimerTick: on_tick(app, data); return true;
    case KivoCustomEventTimerModeChanged: on_mode(app, data); return true;
    case KivoCustomEventTimerStateChanged: on_state(app, data); return true;
    case KivoCustomEventTimerIntervalEnded: on_interval_ended(app, data); return true;
    case KivoCustomEventTimerToggle:
        // Once the interval has ended the run waits for the scene change: nothing to pause.
        if(!data->run_later) toggle_pause(app, data);
        return true;
    case KivoCustomEventTimerSkip:
        // Skip acts only in Interval mode, only while running and only before an interval has
        // ended; the transition starts before the engine skips.
        if(data->timer_mode == KivoTimerModeInterval && !data->is_paused && !data->run_later) {
            kivo_prepare_transition(app, KivoTransitionTypeSkip);
            kivo_start_transition(app);
            kivo_timer_skip(app->kivo_timer);
        }
        return true;
    case KivoCustomEventTimeIncrement: kivo_timer_add_time(app->kivo_timer, kAddTimeMn); return true;
    case KivoCustomEventTimeDecrement: kivo_timer_add_time(app->kivo_timer, -kAddTimeMn); return true;
    default: return false;
    }
}

void kivo_scene_timer_on_exit(void* context) {
    KivoApp* app = static_cast<KivoApp*>(context);
    auto* data = kivo_scene_data<KivoSceneTimerData>(app);
    // The lights go off and the engine stops reporting to this scene before any widget is freed.
    kivo_set_status_lights(app, KivoStatusLightsTypeOff);
    kivo_listen_to_engine(app, false);
    // Cancelling the pending delay keeps ended_delay_done from running after the scene has left.
    if(data->run_later) run_later_cancel(data->run_later);
    data->run_later = nullptr;
    data->is_force_ended = false;
    data->is_paused = false;

    gui_lock(app->gui);
    // The input callback is removed before the widgets it posts for are freed.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), timer_input);
    // The card's header and time are hidden so the next scene starts from a bare card.
    timer_card_show_header(app->timer_card, false);
    timer_card_show_time(app->timer_card, false);
    flex_layout_free(data->front_flex); // with the indicator and the label
    progress_bar_free(data->progress_bar);
    pause_overlay_free(data->pause_overlay);
    gui_unlock(app->gui);
    // The pointers are cleared because the scene data outlives the freed widgets.
    data->front_flex = nullptr;
    data->timer_indicator = nullptr;
    data->timer_label = nullptr;
    data->progress_bar = nullptr;
    data->pause_overlay = nullptr;
}
