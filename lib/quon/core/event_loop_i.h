#pragma once

// Internal layout of the event loop, shared by the loop and its timers.

#include <core/event_loop.h>
#include <core/port/quon_port.h>

#include <atomic>
#include <deque>
#include <unordered_map>

typedef enum {
    QuonEventLoopTimerRequestNone = 0,
    QuonEventLoopTimerRequestStart = 1,
    QuonEventLoopTimerRequestStop = 2,
    QuonEventLoopTimerRequestFree = 3,
} QuonEventLoopTimerRequest;

struct QuonEventLoopItem {
    QuonEventLoop* owner; // null: unsubscribed while its callback runs
    QuonEventLoopEvent event;
    QuonEventLoopObject* object;
    const QuonEventLoopContract* contract;
    QuonEventLoopEventCallback callback;
    void* callback_context;
    // Membership in the waiting list (guarded by the critical section).
    bool waiting;
    QuonEventLoopItem* wait_prev;
    QuonEventLoopItem* wait_next;
};

struct QuonEventLoopTimer {
    QuonEventLoop* owner;
    QuonEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    // Active list, sorted by remaining time.
    QuonEventLoopTimer* active_prev;
    QuonEventLoopTimer* active_next;
    // Request queue.
    bool queued;
    QuonEventLoopTimer* queue_prev;
    QuonEventLoopTimer* queue_next;
    QuonEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

struct QuonEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    QuonEventLoopTickCallback callback;
    void* callback_context;
};

struct QuonEventLoopPending {
    QuonEventLoopPendingCallback callback;
    void* context;
};

struct QuonEventLoop {
    QuonPortTask* thread_id;
    std::atomic<QuonEventLoopState> state;
    QuonEventLoopItem* current_item;
    std::unordered_map<QuonEventLoopObject*, QuonEventLoopItem*> tree;
    QuonEventLoopItem* waiting_head;
    QuonEventLoopItem* waiting_tail;
    QuonEventLoopTimer* timer_head;
    QuonEventLoopTimer* timer_tail;
    QuonEventLoopTimer* queue_head;
    QuonEventLoopTimer* queue_tail;
    size_t timer_count;
    std::deque<QuonEventLoopPending> pending_queue;
    QuonEventLoopTick tick;
    struct {
        uint32_t events;
        QuonEventLoopCustomCallback callback;
        void* context;
    } custom;
};

/// Checks that the caller is the loop's owner thread.
void quon_event_loop_check_owner(const QuonEventLoop* loop);
/// Ticks left of a period of `interval` that started at `start` (0 when over).
uint32_t quon_event_loop_time_remaining(uint32_t start, uint32_t interval, uint32_t now);
/// Ticks until the first active timer ends, or QuonWaitForever.
uint32_t quon_event_loop_timer_wait_time(QuonEventLoop* loop);
/// Applies every queued timer request.
void quon_event_loop_process_timer_queue(QuonEventLoop* loop);
/// Runs the first timer if its time is up; true when one fired.
bool quon_event_loop_process_expired_timer(QuonEventLoop* loop);
