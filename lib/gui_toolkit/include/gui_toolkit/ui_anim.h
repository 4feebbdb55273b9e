// Value animations and timers.
#pragma once

#include "ui_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ui_anim_t ui_anim_t;
typedef void (*ui_anim_exec_cb_t)(void* var, int32_t value);
typedef void (*ui_anim_cb_t)(ui_anim_t* anim);

typedef enum {
    UI_ANIM_PATH_LINEAR = 0,
    UI_ANIM_PATH_EASE_IN,
    UI_ANIM_PATH_EASE_OUT,
    UI_ANIM_PATH_EASE_IN_OUT,
    UI_ANIM_PATH_BEZIER3, // control points x1, y1, x2, y2 on a 1024 scale
} ui_anim_path_t;

#define UI_ANIM_REPEAT_INFINITE 0xFFFFFFFFu

// Describe an animation with ui_anim_init and the fields below, then ui_anim_start copies it.
struct ui_anim_t {
    void* var;
    ui_anim_exec_cb_t exec_cb;
    int32_t start_value;
    int32_t end_value;
    uint32_t duration;
    uint32_t delay;
    uint32_t repeat_count; // total plays; 1 plays once, UI_ANIM_REPEAT_INFINITE forever
    uint32_t repeat_delay;
    uint32_t reverse_duration; // 0: no reverse play
    uint32_t reverse_delay;
    ui_anim_path_t path;
    int32_t bezier[4]; // x1, y1, x2, y2
    ui_anim_cb_t start_cb;
    ui_anim_cb_t completed_cb;
    ui_anim_cb_t deleted_cb;
    void* user_data;
    // Run-time state, managed by the engine.
    int32_t act_time;
    int32_t current_value;
    bool playing_reverse;
    bool started;
    uint32_t repeats_left;
    uint32_t last_tick;
};

void ui_anim_init(ui_anim_t* anim);
// Starts a copy of the description; an animation of the same var and exec callback is replaced.
ui_anim_t* ui_anim_start(const ui_anim_t* anim);
// Deletes animations of `var` with that callback (NULL: any callback); true when one was deleted.
bool ui_anim_delete(void* var, ui_anim_exec_cb_t exec_cb);
ui_anim_t* ui_anim_get(void* var, ui_anim_exec_cb_t exec_cb);
uint32_t ui_anim_count_running(void);
// Path value for progress t in 0..1024 → 0..1024 (may overshoot with Bézier control points).
int32_t ui_anim_path_value(const ui_anim_t* anim, int32_t t);
int32_t ui_bezier3(int32_t t, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Timers, all run from ui_timer_handler.
typedef struct ui_timer_t ui_timer_t;
typedef void (*ui_timer_cb_t)(ui_timer_t* timer);

#define UI_TIMER_REPEAT_INFINITE (-1)

ui_timer_t* ui_timer_create(ui_timer_cb_t cb, uint32_t period, void* user_data);
void ui_timer_delete(ui_timer_t* timer);
void ui_timer_pause(ui_timer_t* timer);
void ui_timer_resume(ui_timer_t* timer);
bool ui_timer_is_paused(const ui_timer_t* timer);
void ui_timer_set_period(ui_timer_t* timer, uint32_t period);
// Runs `count` more times then deletes itself; UI_TIMER_REPEAT_INFINITE for no limit.
void ui_timer_set_repeat_count(ui_timer_t* timer, int32_t count);
// Runs at the next handler call whatever its period.
void ui_timer_ready(ui_timer_t* timer);
void ui_timer_reset(ui_timer_t* timer);
void* ui_timer_get_user_data(const ui_timer_t* timer);

#ifdef __cplusplus
}
#endif
