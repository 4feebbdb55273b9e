#pragma once

// The focus timer's engine: counts work and rest intervals in one of three modes in a thread of
// its own ("KivoTimer") and reports every second, every state change and every end of an
// interval to one callback. Every call but alloc, free and the names query is a synchronous
// request: it blocks until the engine's thread has handled it.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KivoTimerModeInfinite = 0,
    KivoTimerModeSimple = 1,
    KivoTimerModeInterval = 2,
    KivoTimerModeMax = 3,
} KivoTimerMode;

typedef enum {
    KivoTimerStateIdle = 0,
    KivoTimerStateWork = 1,
    KivoTimerStateRest = 2,
    KivoTimerStateMax = 3,
} KivoTimerState;

/// The whole configuration, copied in and out; also the body of the settings file.
typedef struct {
    KivoTimerMode mode;    // taken at the next start
    uint32_t time_mn;      // the single interval of Simple mode
    uint32_t work_time_mn; // work interval of Interval mode
    uint32_t rest_time_mn;
    uint32_t cycle_count;  // work intervals of an Interval run
    bool enable_intervals; // kept with the configuration; the engine does not read it
    bool enable_autostart; // start the next interval without waiting for the user
    bool enable_demo_mode; // count down in large steps
} KivoTimerConfig;

typedef struct {
    uint32_t elapsed_s;
    uint32_t remain_s;
} KivoTimerTime;

typedef struct {
    uint32_t done_count;
    uint32_t total_count;
} KivoTimerCycles;

typedef enum {
    KivoTimerEventTypeTick = 0,
    KivoTimerEventTypeModeChanged = 1,
    KivoTimerEventTypeStateChanged = 2,
    KivoTimerEventTypeIntervalEnded = 3,
} KivoTimerEventType;

typedef struct {
    KivoTimerEventType type;
    union {
        KivoTimerTime time;   // Tick
        KivoTimerMode mode;   // ModeChanged: the running mode
        KivoTimerState state; // StateChanged: the new state
        bool is_force_ended;  // IntervalEnded: ended by skip or start rather than by running out
    };
} KivoTimerEvent;

/// Called on the engine's thread: a subscriber hands the event over to its own thread.
typedef void (*KivoTimerCallback)(const KivoTimerEvent* event, void* context);

typedef struct KivoTimer KivoTimer;

/// Creates the engine (default configuration, Idle, no callback) and starts its thread; it
/// accepts requests as soon as this returns.
KivoTimer* kivo_timer_alloc(void);

/// Stops the engine's event loop, joins and frees its thread, frees the engine.
void kivo_timer_free(KivoTimer* timer);

/// Replaces the single subscriber; a null callback removes it.
void kivo_timer_set_callback(KivoTimer* timer, KivoTimerCallback callback, void* context);

void kivo_timer_get_config(KivoTimer* timer, KivoTimerConfig* config);

/// A run in progress reads the new values when it needs them: interval lengths at the next
/// state change, the mode at the next start, the cycle count at the next end of work,
/// autostart and demo mode at once. A mode outside the enumeration is a programming error.
void kivo_timer_set_config(KivoTimer* timer, const KivoTimerConfig* config);

KivoTimerState kivo_timer_get_state(KivoTimer* timer);

/// Completed work intervals of the current run, and the configured cycle count.
void kivo_timer_get_cycles(KivoTimer* timer, KivoTimerCycles* cycles);

/// Takes the configured mode and starts a run, or resumes the interval the engine waits in.
void kivo_timer_start(KivoTimer* timer);

/// Ends the run: Idle, not counting; no event.
void kivo_timer_stop(KivoTimer* timer);

/// Pauses or resumes the count of the current interval; no event.
void kivo_timer_toggle(KivoTimer* timer);

/// Ends the interval being counted early; the next one starts at once.
void kivo_timer_skip(KivoTimer* timer);

/// While counting: lengthens or shortens the interval to a multiple of the amount, within
/// 5 minutes and 24 hours. In Infinite mode a positive amount turns the run into a 5-minute
/// Simple countdown.
void kivo_timer_add_time(KivoTimer* timer, int32_t time_mn);

/// The display names of the modes, indexed by KivoTimerMode: "Off", "Simple", "Interval".
const char* const* kivo_timer_get_mode_names(void);

#ifdef __cplusplus
}
#endif
