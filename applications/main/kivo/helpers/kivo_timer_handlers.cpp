// What the engine does, on its own thread: the count, the next-state rule, and one handler per
// request type.

#include "kivo_timer_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <algorithm>
#include <climits>

#define TAG "KivoTimer"

namespace {

constexpr uint32_t kAddTimeMinS = 5 * 60;
constexpr uint32_t kAddTimeMaxS = 24 * 60 * 60;
constexpr uint32_t kInfiniteToSimpleS = 5 * 60;

const char* const kStateNames[KivoTimerStateMax] = {"Idle", "Work", "Rest"};

const char* state_name(KivoTimerState state) {
    quon_check(state < KivoTimerStateMax);
    return kStateNames[state];
}

const char* mode_name(KivoTimerMode mode) {
    quon_check(mode < KivoTimerModeMax);
    return kivo_timer_get_mode_names()[mode];
}

void notify(KivoTimer* timer, const KivoTimerEvent& event) {
    if(timer->callback) timer->callback(&event, timer->callback_context);
}

void notify_tick(KivoTimer* timer) {
    KivoTimerEvent event = {};
    event.type = KivoTimerEventTypeTick;
    event.time = timer->time;
    notify(timer, event);
}

void notify_mode_changed(KivoTimer* timer) {
    QUON_LOG_D(TAG, "Mode changed: %s", mode_name(timer->mode));
    KivoTimerEvent event = {};
    event.type = KivoTimerEventTypeModeChanged;
    event.mode = timer->mode;
    notify(timer, event);
}

void notify_state_changed(KivoTimer* timer) {
    QUON_LOG_D(TAG, "State changed: %s", state_name(timer->state));
    KivoTimerEvent event = {};
    event.type = KivoTimerEventTypeStateChanged;
    event.state = timer->state;
    notify(timer, event);
}

void notify_interval_ended(KivoTimer* timer) {
    QUON_LOG_D(TAG, "Interval ended: %s", state_name(timer->state));
    KivoTimerEvent event = {};
    event.type = KivoTimerEventTypeIntervalEnded;
    event.is_force_ended = timer->next_state_forced;
    notify(timer, event);
}

void count_start(KivoTimer* timer) {
    if(timer->mode == KivoTimerModeInfinite) {
        // Nothing counts in Infinite mode; a count left over from another mode ends here.
        quon_event_loop_timer_stop(timer->timer);
    } else {
        quon_event_loop_timer_start(timer->timer, timer->period_ms);
        timer->count_started_tick = quon_get_tick();
    }
    timer->timer_running = true;
}

void count_stop(KivoTimer* timer) {
    quon_event_loop_timer_stop(timer->timer);
    timer->timer_running = false;
}

/// Seconds of an interval in `state`; a setting too large for the seconds counter is cut there.
uint32_t interval_length_s(const KivoTimer* timer, KivoTimerState state) {
    uint32_t minutes = 0;
    switch(state) {
    case KivoTimerStateWork:
        minutes = timer->mode == KivoTimerModeInterval ? timer->config.work_time_mn : timer->config.time_mn;
        break;
    case KivoTimerStateRest: minutes = timer->config.rest_time_mn; break;
    default: quon_crash("KivoTimer: no interval length for this state");
    }
    return uint32_t(std::min<uint64_t>(uint64_t(minutes) * 60U, UINT32_MAX));
}

/// Demo mode counts the remaining time down in large steps, never past 0.
uint32_t count_step(const KivoTimer* timer) {
    if(!timer->config.enable_demo_mode) return 1;
    const uint32_t r = timer->time.remain_s;
    if(r > 60) return 60;
    if(r > 30) return 30;
    if(r > 15) return 15;
    if(r > 5) return 5;
    return 1;
}

void next_state(KivoTimer* timer, bool force) {
    QUON_LOG_I(TAG, "Current state: %s", state_name(timer->state));
    switch(timer->state) {
    case KivoTimerStateIdle: timer->cycles_done = 0; break;
    case KivoTimerStateWork:
        timer->cycles_done = timer->mode == KivoTimerModeInterval ? timer->cycles_done + 1 : 0;
        break;
    case KivoTimerStateRest:
        if(timer->mode != KivoTimerModeInterval) timer->cycles_done = 0;
        break;
    default: quon_crash("KivoTimer: unknown state");
    }

    if(timer->state == KivoTimerStateWork) {
        const bool rest_follows =
            timer->mode == KivoTimerModeInterval && timer->cycles_done < timer->config.cycle_count;
        timer->state = rest_follows ? KivoTimerStateRest : KivoTimerStateIdle;
    } else {
        timer->state = KivoTimerStateWork;
    }
    timer->next_state_forced = force;

    if(timer->state != KivoTimerStateIdle) {
        timer->time.elapsed_s = 0;
        timer->time.remain_s = interval_length_s(timer, timer->state);
        if(timer->config.enable_autostart || force) {
            count_start(timer);
            notify_state_changed(timer);
            notify_tick(timer);
            return;
        }
    }
    // The run is over, or the next interval waits for the user: the state already holds it, so
    // a later start resumes into it.
    count_stop(timer);
    notify_interval_ended(timer);
}

void handle_start(KivoTimer* timer, KivoTimerMessage*) {
    QUON_LOG_I(TAG, "Starting");
    // An interval waiting (or paused) in another mode belongs to a run of that mode, whose
    // states the new mode may not have (Rest outside Interval mode): a new run begins instead.
    if(timer->state != KivoTimerStateIdle && timer->config.mode != timer->mode) {
        count_stop(timer);
        timer->state = KivoTimerStateIdle;
    }
    timer->mode = timer->config.mode;
    notify_mode_changed(timer);
    if(timer->state != KivoTimerStateIdle) {
        count_start(timer);
        notify_state_changed(timer);
        notify_tick(timer);
        QUON_LOG_I(TAG, "Resumed");
    } else {
        next_state(timer, true);
        QUON_LOG_I(TAG, "Started");
    }
}

void handle_stop(KivoTimer* timer, KivoTimerMessage*) {
    count_stop(timer);
    timer->state = KivoTimerStateIdle;
    QUON_LOG_I(TAG, "Stopped");
}

void handle_get_config(KivoTimer* timer, KivoTimerMessage* message) {
    *message->data.config = timer->config;
}

void handle_set_config(KivoTimer* timer, KivoTimerMessage* message) {
    timer->config = *message->data.const_config;
}

void handle_get_state(KivoTimer* timer, KivoTimerMessage* message) {
    *message->data.state = timer->state;
}

void handle_get_time(KivoTimer* timer, KivoTimerMessage* message) {
    *message->data.time = timer->time;
}

void handle_get_cycles(KivoTimer* timer, KivoTimerMessage* message) {
    message->data.cycles->done_count = timer->cycles_done;
    message->data.cycles->total_count = timer->config.cycle_count;
}

void handle_set_callback(KivoTimer* timer, KivoTimerMessage* message) {
    timer->callback = message->data.callback->callback;
    timer->callback_context = message->data.callback->context;
}

void handle_add_time(KivoTimer* timer, KivoTimerMessage* message) {
    if(!timer->timer_running) return;
    const int32_t minutes = message->data.time_mn;
    if(timer->mode == KivoTimerModeInfinite) {
        // Infinite becomes a fixed five-minute countdown; the amount itself is not used.
        if(minutes <= 0) return;
        timer->mode = KivoTimerModeSimple;
        timer->time.remain_s = kInfiniteToSimpleS;
        timer->time.elapsed_s = 0;
        count_start(timer);
        notify_mode_changed(timer);
        notify_state_changed(timer);
        notify_tick(timer);
        return;
    }
    // No amount, no multiple to round to.
    if(minutes == 0) return;
    const int64_t inc = int64_t(minutes) * 60;
    const int64_t remain = timer->time.remain_s;
    if(inc < 0 && remain < int64_t(kAddTimeMinS)) return;
    // Round to the multiple of the amount in its direction (truncated remainder: remain >= 0).
    const int64_t r = remain % inc;
    int64_t value;
    if(r == 0)
        value = remain + inc;
    else if(inc > 0)
        value = remain + inc - r;
    else
        value = remain - r;
    value = std::clamp<int64_t>(value, kAddTimeMinS, kAddTimeMaxS);
    timer->time.remain_s = uint32_t(value);
    count_start(timer);
    notify_tick(timer);
    QUON_LOG_I(TAG, "Interval override");
}

void handle_toggle(KivoTimer* timer, KivoTimerMessage*) {
    // Only an interval can be paused or resumed: counting in Idle would start a run no one
    // asked for.
    if(timer->state == KivoTimerStateIdle) return;
    if(timer->timer_running) {
        count_stop(timer);
        QUON_LOG_I(TAG, "Paused");
    } else {
        count_start(timer);
        QUON_LOG_I(TAG, "Resumed");
    }
}

void handle_skip(KivoTimer* timer, KivoTimerMessage*) {
    if(!timer->timer_running) return;
    next_state(timer, true);
}

using Handler = void (*)(KivoTimer* timer, KivoTimerMessage* message);

// Indexed by KivoTimerMessageType.
const Handler kHandlers[KivoTimerMessageTypeMax] = {
    handle_start,      handle_stop,         handle_get_config, handle_set_config, handle_get_state, handle_get_time,
    handle_get_cycles, handle_set_callback, handle_add_time,   handle_toggle,     handle_skip,
};

} // namespace

extern "C" {

void kivo_timer_config_default(KivoTimerConfig* config) {
    quon_check(config != nullptr);
    *config = KivoTimerConfig{};
    config->mode = KivoTimerModeInterval;
    config->time_mn = 20;
    config->work_time_mn = 20;
    config->rest_time_mn = 5;
    config->cycle_count = 3;
    config->enable_intervals = true;
    config->enable_autostart = false;
    config->enable_demo_mode = false;
}

void kivo_timer_handle_message(KivoTimer* timer, KivoTimerMessage* message) {
    quon_check(message->type < KivoTimerMessageTypeMax);
    kHandlers[message->type](timer, message);
}

void kivo_timer_count_expired(void* context) {
    auto* timer = static_cast<KivoTimer*>(context);
    // A stop or restart is applied by the loop on its next pass, so the old schedule may fire
    // once more right after it: such an expiry is not a period of the current count.
    if(!timer->timer_running || timer->mode == KivoTimerModeInfinite) return;
    if(quon_get_tick() - timer->count_started_tick < timer->period_ms / 2) return;

    if(timer->time.remain_s != 0) {
        const uint32_t delta = count_step(timer);
        timer->time.remain_s -= delta;
        timer->time.elapsed_s += delta;
        notify_tick(timer);
    } else {
        next_state(timer, false);
    }
}

} // extern "C"
