#pragma once

// The engine's insides: the object, its messages and the handlers the engine's thread runs.
// Included only by the engine's own files and its tests.

#include "kivo_timer.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The period of the count on the device.
#define KIVO_TIMER_PERIOD_MS 1000U
#define KIVO_TIMER_STACK_SIZE 1024U

typedef enum {
    KivoTimerMessageTypeStart = 0,
    KivoTimerMessageTypeStop = 1,
    KivoTimerMessageTypeGetConfig = 2,
    KivoTimerMessageTypeSetConfig = 3,
    KivoTimerMessageTypeGetState = 4,
    KivoTimerMessageTypeGetTime = 5,
    KivoTimerMessageTypeGetCycles = 6,
    KivoTimerMessageTypeSetCallback = 7,
    KivoTimerMessageTypeAddTime = 8,
    KivoTimerMessageTypeToggle = 9,
    KivoTimerMessageTypeSkip = 10,
    KivoTimerMessageTypeMax = 11,
} KivoTimerMessageType;

typedef struct {
    KivoTimerCallback callback;
    void* context;
} KivoTimerCallbackPair;

typedef struct {
    KivoTimerMessageType type;
    union {
        KivoTimerState* state;
        KivoTimerTime* time;
        KivoTimerCycles* cycles;
        KivoTimerConfig* config;
        const KivoTimerConfig* const_config;
        const KivoTimerCallbackPair* callback;
        int32_t time_mn;
    } data;
    QuonApiLock lock;
} KivoTimerMessage;

struct KivoTimer {
    QuonThread* thread;
    QuonEventLoop* event_loop;
    QuonEventLoopTimer* timer;       // periodic, the count
    QuonMessageQueue* message_queue; // one message
    KivoTimerCallback callback;
    void* callback_context;
    uint32_t cycles_done; // completed work intervals of the current run
    KivoTimerConfig config;
    KivoTimerTime time;
    KivoTimerMode mode; // the running mode, fixed at start
    KivoTimerState state;
    bool timer_running;          // counting, not paused
    bool next_state_forced;      // the last state change came from skip or start
    uint32_t period_ms;          // of the count: KIVO_TIMER_PERIOD_MS but in tests
    uint32_t count_started_tick; // when the count was last (re)started
    QuonApiLock ready;           // set by the thread once its loop takes messages
};

/// kivo_timer_alloc with another period of the count, so tests run intervals quickly.
KivoTimer* kivo_timer_alloc_with_period(uint32_t period_ms);

/// The time of the current interval (the GetTime request, which has no public call).
void kivo_timer_get_time(KivoTimer* timer, KivoTimerTime* time);

/// The default configuration.
void kivo_timer_config_default(KivoTimerConfig* config);

/// Runs one message on the engine's thread.
void kivo_timer_handle_message(KivoTimer* timer, KivoTimerMessage* message);

/// The count's timer expired (engine's thread).
void kivo_timer_count_expired(void* context);

#ifdef __cplusplus
}
#endif
