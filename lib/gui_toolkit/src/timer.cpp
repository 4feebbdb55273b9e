// Timers: period, repeat count, pause/resume and "ready", all run from ui_timer_handler.
#include <memory>

#include "internal.h"

// last_run holds the tick of the last run, creation or reset; repeat_count counts down after each
// run; deleted defers freeing to purge_deleted.
struct ui_timer_t {
    ui_timer_cb_t cb;
    uint32_t period;
    uint32_t last_run;
    int32_t repeat_count;
    bool paused;
    bool ready;
    bool deleted;
    void* user_data;
};

namespace {

// running is true while ui_timer_handler calls callbacks, so deletions wait and re-entry returns
// early.
struct TimerList {
    std::vector<ui_timer_t*> timers;
    bool running = false;
};

TimerList& list() {
    static TimerList l;
    return l;
}

// Frees every marked timer and removes it, keeping the order of the rest.
void purge_deleted() {
    auto& v = list().timers;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](ui_timer_t* t) {
                               if(!t->deleted) return false;
                               delete t;
                               return true;
                           }),
            v.end());
}

} // namespace

namespace ui {

// Outside the handler the new timer is rotated from the back to the front, so it runs first on the
// next call; inside the handler it stays at the back so the loop's indices stay valid.
ui_timer_t* timer_create_first(ui_timer_cb_t cb, uint32_t period, void* user_data) {
    ui_timer_t* t = ui_timer_create(cb, period, user_data);
    auto& v = list().timers;
    if(!list().running) std::rotate(v.begin(), v.end() - 1, v.end());
    return t;
}

void timer_delete_all() {
    for(ui_timer_t* t : list().timers) t->deleted = true;
    purge_deleted();
}

} // namespace ui

extern "C" {

ui_timer_t* ui_timer_create(ui_timer_cb_t cb, uint32_t period, void* user_data) {
    auto* t = new ui_timer_t{cb, period, ui_tick_get(), UI_TIMER_REPEAT_INFINITE, false, false, false, user_data};
    list().timers.push_back(t);
    return t;
}

// Inside the handler the timer is only marked, so a callback may delete any timer, its own
// included; it is freed after the loop.
void ui_timer_delete(ui_timer_t* timer) {
    if(!timer) return;
    timer->deleted = true;
    if(!list().running) purge_deleted();
}

void ui_timer_pause(ui_timer_t* timer) {
    timer->paused = true;
}
void ui_timer_resume(ui_timer_t* timer) {
    timer->paused = false;
}
bool ui_timer_is_paused(const ui_timer_t* timer) {
    return timer->paused;
}
void ui_timer_set_period(ui_timer_t* timer, uint32_t period) {
    timer->period = period;
}
void ui_timer_set_repeat_count(ui_timer_t* timer, int32_t count) {
    timer->repeat_count = count;
}
void ui_timer_ready(ui_timer_t* timer) {
    timer->ready = true;
}
void ui_timer_reset(ui_timer_t* timer) {
    timer->last_run = ui_tick_get();
}
void* ui_timer_get_user_data(const ui_timer_t* timer) {
    return timer->user_data;
}

uint32_t ui_timer_handler(void) {
    auto& l = list();
    if(l.running) return 1; // called from inside a timer callback
    ui_lock();
    l.running = true;
    // Timers created by callbacks join the list but wait for the next call.
    size_t count = l.timers.size();
    for(size_t i = 0; i < count; i++) {
        ui_timer_t* t = l.timers[i];
        if(t->deleted || t->paused) continue;
        uint32_t now = ui_tick_get();
        // Unsigned subtraction survives tick wrap: last_run 0xFFFFFFF0 and now 0x10 give 0x20
        // elapsed. ready runs the timer regardless of the period.
        if(!t->ready && now - t->last_run < t->period) continue;
        t->ready = false;
        t->last_run = now;
        if(t->cb) t->cb(t);
        // A repeat count of 3 runs three times and then marks the timer; counts of zero or below
        // are never counted down.
        if(!t->deleted && t->repeat_count > 0 && --t->repeat_count == 0) t->deleted = true;
    }
    l.running = false;
    purge_deleted();
    // Returns the milliseconds until the next timer is due, at most 500; paused timers are ignored
    // and a ready one makes it 0.
    uint32_t now = ui_tick_get(), next = 500;
    for(ui_timer_t* t : l.timers) {
        if(t->paused) continue;
        uint32_t elapsed = now - t->last_run;
        next = t->ready ? 0 : std::min(next, elapsed >= t->period ? 0 : t->period - elapsed);
    }
    ui_unlock();
    return next;
}

} // extern "C"
