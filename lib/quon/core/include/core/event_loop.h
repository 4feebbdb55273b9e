/*
 * Per-thread event loop whose wake reasons are kept as the QuonEventLoopFlag bits: watched
 * objects, timers, the tick, pending calls, custom events and stop. Objects are watched through
 * subscribe, either with a typed helper per kernel object or with the generic form, which uses a
 * contract to reach the object's QuonEventLoopLink and to query its level. Callbacks always run on
 * the loop's own thread, one at a time. Only stop and set_custom_event are marked as callable from
 * other threads or interrupts.
 */
#pragma once

// Event loop: one per thread; sleeps until a watched object, a timer, the tick, a pending call,
// a custom event or a stop request needs it, and runs callbacks one at a time on that thread.

#include <core/event_loop_link.h>
#include <core/event_loop_timer.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuonMessageQueue QuonMessageQueue;
typedef struct QuonStreamBuffer QuonStreamBuffer;
typedef struct QuonSemaphore QuonSemaphore;
typedef struct QuonEventFlag QuonEventFlag;

// Each wake source of the loop has one bit.
typedef enum {
    QuonEventLoopFlagEvent = (1U << 0),
    QuonEventLoopFlagStop = (1U << 1),
    QuonEventLoopFlagTimer = (1U << 2),
    QuonEventLoopFlagPending = (1U << 3),
    QuonEventLoopFlagCustom = (1U << 4),
} QuonEventLoopFlag;

// OR of the five flags (1 + 2 + 4 + 8 + 16 = 0x1F); it must grow along with any new flag.
#define QUON_EVENT_LOOP_FLAG_ALL 0x1FU

typedef enum {
    QuonEventLoopStateStopped = 0,
    QuonEventLoopStateRunning = 1,
} QuonEventLoopState;

typedef void (*QuonEventLoopEventCallback)(QuonEventLoopObject* object, void* context);
typedef void (*QuonEventLoopTickCallback)(void* context);
typedef void (*QuonEventLoopPendingCallback)(void* context);
// `events` carries the bits passed to quon_event_loop_set_custom_event.
typedef void (*QuonEventLoopCustomCallback)(uint32_t events, void* context);

QuonEventLoop* quon_event_loop_alloc(void);
void quon_event_loop_free(QuonEventLoop* loop);
void quon_event_loop_run(QuonEventLoop* loop);
/// From any thread or interrupt.
void quon_event_loop_stop(QuonEventLoop* loop);
void quon_event_loop_tick_set(QuonEventLoop* loop, uint32_t interval, QuonEventLoopTickCallback callback,
                              void* context);
void quon_event_loop_pend_callback(QuonEventLoop* loop, QuonEventLoopPendingCallback callback, void* context);
/// From any thread or interrupt.
void quon_event_loop_set_custom_event(QuonEventLoop* loop, uint32_t events);
void quon_event_loop_set_custom_event_callback(QuonEventLoop* loop, QuonEventLoopCustomCallback callback,
                                               void* context);

// `event` combines a direction (In or Out) with the Edge and Once flags of QuonEventLoopEvent.
void quon_event_loop_subscribe_message_queue(QuonEventLoop* loop, QuonMessageQueue* queue, QuonEventLoopEvent event,
                                             QuonEventLoopEventCallback callback, void* context);
void quon_event_loop_subscribe_stream_buffer(QuonEventLoop* loop, QuonStreamBuffer* buffer, QuonEventLoopEvent event,
                                             QuonEventLoopEventCallback callback, void* context);
void quon_event_loop_subscribe_semaphore(QuonEventLoop* loop, QuonSemaphore* semaphore, QuonEventLoopEvent event,
                                         QuonEventLoopEventCallback callback, void* context);
void quon_event_loop_subscribe_event_flag(QuonEventLoop* loop, QuonEventFlag* event_flag, QuonEventLoopEvent event,
                                          QuonEventLoopEventCallback callback, void* context);
/// Generic form for any object with a contract.
void quon_event_loop_subscribe(QuonEventLoop* loop, QuonEventLoopObject* object, const QuonEventLoopContract* contract,
                               QuonEventLoopEvent event, QuonEventLoopEventCallback callback, void* context);
void quon_event_loop_unsubscribe(QuonEventLoop* loop, QuonEventLoopObject* object);
bool quon_event_loop_is_subscribed(QuonEventLoop* loop, QuonEventLoopObject* object);

#ifdef __cplusplus
}
#endif
