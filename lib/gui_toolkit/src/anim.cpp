// Value animations: delay, duration, path, reverse play, repeats, callbacks.
#include <cmath>
#include <memory>

#include "internal.h"

namespace {

struct Entry {
    ui_anim_t anim; // first member: a ui_anim_t* handed out is an Entry*
    bool removed = false;
};

struct AnimList {
    std::vector<Entry*> entries;
    ui_timer_t* timer = nullptr;
    uint32_t last_tick = 0;
    bool running = false;
};

AnimList& list() {
    static AnimList l;
    return l;
}

int32_t value_at(const ui_anim_t* a, int32_t t, uint32_t duration, bool reverse) {
    int32_t progress = duration ? int32_t(int64_t(std::min<int64_t>(t, duration)) * 1024 / duration) : 1024;
    int32_t p = ui_anim_path_value(a, progress);
    int32_t from = reverse ? a->end_value : a->start_value;
    int32_t to = reverse ? a->start_value : a->end_value;
    return from + int32_t(int64_t(to - from) * p / 1024);
}

void exec(ui_anim_t* a, int32_t value) {
    if(a->current_value == value) return;
    a->current_value = value;
    if(a->exec_cb) a->exec_cb(a->var, value);
}

void remove_entry(Entry* e) {
    if(e->removed) return;
    e->removed = true;
    if(e->anim.deleted_cb) e->anim.deleted_cb(&e->anim);
}

void purge() {
    auto& v = list().entries;
    auto keep = std::remove_if(v.begin(), v.end(), [](Entry* e) {
        if(!e->removed) return false;
        delete e;
        return true;
    });
    v.erase(keep, v.end());
}

void step(Entry* e, uint32_t elapsed) {
    ui_anim_t* a = &e->anim;
    a->act_time += int32_t(elapsed);
    // One call may cross several phase boundaries when the handler ran late.
    for(int guard = 0; guard < 8 && !e->removed; guard++) {
        if(a->act_time < 0) return;
        if(!a->started) {
            a->started = true;
            if(a->start_cb) a->start_cb(a);
            if(e->removed) return;
        }
        uint32_t duration = a->playing_reverse ? a->reverse_duration : a->duration;
        exec(a, value_at(a, a->act_time, duration, a->playing_reverse));
        if(e->removed || uint32_t(a->act_time) < duration) return;
        int32_t over = a->act_time - int32_t(duration);
        if(a->reverse_duration && !a->playing_reverse) {
            a->playing_reverse = true;
            a->act_time = over - int32_t(a->reverse_delay);
            continue;
        }
        if(a->repeats_left == UI_ANIM_REPEAT_INFINITE || a->repeats_left > 1) {
            if(a->repeats_left != UI_ANIM_REPEAT_INFINITE) a->repeats_left--;
            a->playing_reverse = false;
            a->act_time = over - int32_t(a->repeat_delay);
            continue;
        }
        if(a->completed_cb) a->completed_cb(a);
        remove_entry(e);
        return;
    }
}

void anim_timer_cb(ui_timer_t*) {
    auto& l = list();
    uint32_t now = ui_tick_get();
    uint32_t elapsed = now - l.last_tick;
    l.last_tick = now;
    l.running = true;
    size_t n = l.entries.size(); // animations started by callbacks begin next time
    for(size_t i = 0; i < n; i++)
        if(!l.entries[i]->removed) step(l.entries[i], elapsed);
    l.running = false;
    purge();
}

// One axis of the cubic Bézier from (0, 0) to (1, 1) with control values p1 and p2, and its
// slope; single precision is plenty for values on a 1024 scale.
inline float bezier_axis(float s, float p1, float p2) {
    float u = 1.0f - s;
    return 3.0f * u * u * s * p1 + 3.0f * u * s * s * p2 + s * s * s;
}
inline float bezier_slope(float s, float p1, float p2) {
    float u = 1.0f - s;
    return 3.0f * u * u * p1 + 6.0f * u * s * (p2 - p1) + 3.0f * s * s * (1.0f - p2);
}

} // namespace

namespace ui {

void anim_delete_for_var(void* var) {
    ui_anim_delete(var, nullptr);
}

void anim_delete_all() {
    auto& l = list();
    for(Entry* e : l.entries) remove_entry(e);
    purge();
    l.timer = nullptr; // deleted with the other timers
}

} // namespace ui

extern "C" {

void ui_anim_init(ui_anim_t* anim) {
    memset(anim, 0, sizeof *anim);
    anim->duration = 500;
    anim->repeat_count = 1;
    anim->path = UI_ANIM_PATH_LINEAR;
}

int32_t ui_bezier3(int32_t t, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if(t <= 0) return 0;
    if(t >= 1024) return 1024;
    // Find the curve parameter whose x is t (Newton's method from s = x, which converges in a
    // few steps for easing curves; bisection where the slope is too flat), then take its y.
    const float x = float(t) / 1024.0f, p1 = float(x1) / 1024.0f, p2 = float(x2) / 1024.0f;
    float s = x;
    bool found = false;
    for(int i = 0; i < 6; i++) {
        float err = bezier_axis(s, p1, p2) - x;
        if(std::fabs(err) < 1e-5f) {
            found = true;
            break;
        }
        float slope = bezier_slope(s, p1, p2);
        if(std::fabs(slope) < 1e-3f) break;
        s = std::clamp(s - err / slope, 0.0f, 1.0f);
    }
    if(!found) {
        float lo = 0.0f, hi = 1.0f;
        for(int i = 0; i < 24; i++) {
            s = (lo + hi) * 0.5f;
            (bezier_axis(s, p1, p2) < x ? lo : hi) = s;
        }
    }
    const float u = 1.0f - s;
    return int32_t(std::lround(3.0f * u * u * s * float(y1) + 3.0f * u * s * s * float(y2) + s * s * s * 1024.0f));
}

int32_t ui_anim_path_value(const ui_anim_t* anim, int32_t t) {
    switch(anim->path) {
    case UI_ANIM_PATH_EASE_IN: return ui_bezier3(t, 430, 0, 1024, 1024);
    case UI_ANIM_PATH_EASE_OUT: return ui_bezier3(t, 0, 0, 594, 1024);
    case UI_ANIM_PATH_EASE_IN_OUT: return ui_bezier3(t, 430, 0, 594, 1024);
    case UI_ANIM_PATH_BEZIER3: return ui_bezier3(t, anim->bezier[0], anim->bezier[1], anim->bezier[2], anim->bezier[3]);
    default: return std::clamp<int32_t>(t, 0, 1024);
    }
}

ui_anim_t* ui_anim_start(const ui_anim_t* anim) {
    auto& l = list();
    if(anim->exec_cb) ui_anim_delete(anim->var, anim->exec_cb);
    if(!l.timer) {
        // Before the display refreshes: a frame shows the values of its own time.
        l.timer = ui::timer_create_first(anim_timer_cb, 0, nullptr);
        l.last_tick = ui_tick_get();
    }
    if(l.entries.empty() || (l.entries.size() == 1 && l.entries[0]->removed)) l.last_tick = ui_tick_get();
    auto* e = new Entry;
    e->anim = *anim;
    ui_anim_t* a = &e->anim;
    a->act_time = -int32_t(a->delay);
    a->playing_reverse = false;
    a->started = false;
    a->repeats_left = a->repeat_count ? a->repeat_count : 1;
    // Delayed animations apply their start value at the first step.
    a->current_value = a->delay == 0 ? a->start_value : INT32_MIN;
    // Time already spent since the last animation step counts towards the new one.
    a->act_time -= int32_t(ui_tick_get() - l.last_tick);
    l.entries.push_back(e);
    if(a->delay == 0) {
        // Show the start value at once, before the first step.
        if(a->exec_cb) a->exec_cb(a->var, a->start_value);
    }
    return a;
}

bool ui_anim_delete(void* var, ui_anim_exec_cb_t exec_cb) {
    auto& l = list();
    bool any = false;
    for(Entry* e : l.entries) {
        if(e->removed || e->anim.var != var || (exec_cb && e->anim.exec_cb != exec_cb)) continue;
        remove_entry(e);
        any = true;
    }
    if(!l.running) purge();
    return any;
}

ui_anim_t* ui_anim_get(void* var, ui_anim_exec_cb_t exec_cb) {
    for(Entry* e : list().entries)
        if(!e->removed && e->anim.var == var && (!exec_cb || e->anim.exec_cb == exec_cb)) return &e->anim;
    return nullptr;
}

uint32_t ui_anim_count_running(void) {
    uint32_t n = 0;
    for(Entry* e : list().entries) n += !e->removed;
    return n;
}

} // extern "C"
