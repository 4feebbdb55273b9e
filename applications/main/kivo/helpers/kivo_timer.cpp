// The engine's thread and the client calls: each call is a message on a one-entry queue that the
// engine's event loop serves, with a fresh reply flag the caller waits on.

#include "kivo_timer_i.h"

#include <core/check.h>
#include <core/event_loop_link.h>

namespace {

// Runs on the engine's thread when the one-slot queue has a message, so the zero-wait get must
// succeed. The message's pointers lead into the caller's stack and stay valid until the unlock
// releases the caller, which then frees the lock.
void kivo_timer_message_ready(QuonEventLoopObject* object, void* context) {
    auto* timer = static_cast<KivoTimer*>(context);
    KivoTimerMessage message;
    quon_check(quon_message_queue_get(timer->message_queue, &message, 0) == QuonStatusOk);
    kivo_timer_handle_message(timer, &message);
    api_lock_unlock(message.lock);
}

// The loop, the periodic count timer and the queue subscription are made on this thread, the one
// that runs the loop. Teardown undoes them in reverse order once kivo_timer_free stops the loop.
int32_t kivo_timer_thread(void* context) {
    auto* timer = static_cast<KivoTimer*>(context);
    timer->event_loop = quon_event_loop_alloc();
    timer->timer =
        quon_event_loop_timer_alloc(timer->event_loop, kivo_timer_count_expired, QuonEventLoopTimerTypePeriodic, timer);
    quon_event_loop_subscribe_message_queue(timer->event_loop, timer->message_queue, QuonEventLoopEventIn,
                                            kivo_timer_message_ready, timer);
    // Signalled only after everything above exists, so alloc cannot return before event_loop is
    // set.
    api_lock_unlock(timer->ready);

    quon_event_loop_run(timer->event_loop);

    quon_event_loop_unsubscribe(timer->event_loop, timer->message_queue);
    quon_event_loop_timer_free(timer->timer);
    quon_event_loop_free(timer->event_loop);
    return 0;
}

// Each call gets a fresh locked lock. The put waits while another caller's message holds the
// single slot, then the caller blocks until the handler is done, so calls are synchronous and
// served one at a time. Made on the engine's own thread, such a call would wait on itself.
void kivo_timer_send(KivoTimer* timer, KivoTimerMessage* message) {
    quon_check(timer != nullptr);
    message->lock = api_lock_alloc_locked();
    quon_check(quon_message_queue_put(timer->message_queue, message, QuonWaitForever) == QuonStatusOk);
    api_lock_wait_unlock_and_free(message->lock);
}

void kivo_timer_send_simple(KivoTimer* timer, KivoTimerMessageType type) {
    KivoTimerMessage message = {};
    message.type = type;
    kivo_timer_send(timer, &message);
}

} // namespace

extern "C" {

// A zero period is refused. The mode is copied from the default configuration so that state and
// configuration agree from the start.
KivoTimer* kivo_timer_alloc_with_period(uint32_t period_ms) {
    quon_check(period_ms > 0);
    auto* timer = new KivoTimer{};
    kivo_timer_config_default(&timer->config);
    timer->mode = timer->config.mode;
    timer->state = KivoTimerStateIdle;
    timer->period_ms = period_ms;
    // The queue exists before the thread, so a request made right after alloc has its place.
    timer->message_queue = quon_message_queue_alloc(1, sizeof(KivoTimerMessage));
    timer->ready = api_lock_alloc_locked();
    timer->thread = quon_thread_alloc_ex("KivoTimer", KIVO_TIMER_STACK_SIZE, kivo_timer_thread, timer);
    quon_thread_start(timer->thread);
    // Free stops the loop, so the loop must exist before alloc returns.
    api_lock_wait_unlock_and_free(timer->ready);
    timer->ready = nullptr;
    return timer;
}

KivoTimer* kivo_timer_alloc(void) {
    return kivo_timer_alloc_with_period(KIVO_TIMER_PERIOD_MS);
}

// The loop is stopped and the thread joined first; the queue is freed only after that, since the
// thread unsubscribes from it during its teardown. No call may be made during or after free.
void kivo_timer_free(KivoTimer* timer) {
    quon_check(timer != nullptr);
    quon_event_loop_stop(timer->event_loop);
    quon_thread_join(timer->thread);
    quon_thread_free(timer->thread);
    quon_message_queue_free(timer->message_queue);
    delete timer;
}

// The pair lives on this stack frame, which is safe only because send returns after the handler
// has taken the values.
void kivo_timer_set_callback(KivoTimer* timer, KivoTimerCallback callback, void* context) {
    const KivoTimerCallbackPair pair = {callback, context};
    KivoTimerMessage message = {};
    message.type = KivoTimerMessageTypeSetCallback;
    message.data.callback = &pair;
    kivo_timer_send(timer, &message);
}

void kivo_timer_get_config(KivoTimer* timer, KivoTimerConfig* config) {
    quon_check(config != nullptr);
    KivoTimerMessage message = {};
    message.type = KivoTimerMessageTypeGetConfig;
    message.data.config = config;
    kivo_timer_send(timer, &message);
}

// The mode is checked here, on the caller's thread, so a bad configuration fails at its source and
// not inside the engine.
void kivo_timer_set_config(KivoTimer* timer, const KivoTimerConfig* config) {
    quon_check(config != nullptr);
    quon_check(config->mode < KivoTimerModeMax);
    KivoTimerMessage message = {};
    message.type = KivoTimerMessageTypeSetConfig;
    message.data.const_config = config;
    kivo_timer_send(timer, &message);
}

// Idle is only the starting value; the handler overwrites it before send returns.
KivoTimerState kivo_timer_get_state(KivoTimer* timer) {
    KivoTimerState state = KivoTimerStateIdle;
    KivoTimerMessage message = {};
    message.type = KivoTimerMessageTypeGetState;
    message.data.state = &state;
    kivo_timer_send(timer, &message);
    return state;
}

void kivo_timer_get_time(KivoTimer* timer, KivoTimerTime* time) {
    quon_check(time != nullptr);
    KivoTimerMessage message = {};
    message.type = KivoTimerMessageTypeGetTime;
    message.data.time = time;
    kivo_timer_send(timer, &message);
}

void kivo_timer_get_cycles(KivoTimer* timer, KivoTimerCycles* cycles) {
    quon_check(cycles != nullptr);
    KivoTimerMessage message = {};
    message.type = KivoTimerMessageTypeGetCycles;
    message.data.cycles = cycles;
    kivo_timer_send(timer, &message);
}

void kivo_timer_start(KivoTimer* timer) {
    kivo_timer_send_simple(timer, KivoTimerMessageTypeStart);
}

void kivo_timer_stop(KivoTimer* timer) {
    kivo_timer_send_simple(timer, KivoTimerMessageTypeStop);
}

void kivo_timer_toggle(KivoTimer* timer) {
    kivo_timer_send_simple(timer, KivoTimerMessageTypeToggle);
}

void kivo_timer_skip(KivoTimer* timer) {
    kivo_timer_send_simple(timer, KivoTimerMessageTypeSkip);
}

// Signed, so a negative count of minutes takes time away.
void kivo_timer_add_time(KivoTimer* timer, int32_t time_mn) {
    KivoTimerMessage message = {};
    message.type = KivoTimerMessageTypeAddTime;
    message.data.time_mn = time_mn;
    kivo_timer_send(timer, &message);
}

// Indexed by KivoTimerMode. The static array outlives every caller.
const char* const* kivo_timer_get_mode_names(void) {
    static const char* const names[KivoTimerModeMax] = {"Off", "Simple", "Interval"};
    return names;
}

} // extern "C"
