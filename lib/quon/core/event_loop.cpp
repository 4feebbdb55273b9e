// Event loop: subscriptions, the waiting list, the run loop, pending callbacks, custom events
// and the tick. Notifications arrive from any thread or interrupt handler; they only append to
// the waiting list (inside a critical section) and set a wake-up flag on the owner thread.

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>

#include "event_loop_contracts_i.h"
#include "event_loop_i.h"

// Tag for the only log line in this file: the one quon_event_loop_free writes when notification
// flags were still set.
#define TAG "QuonEventLoop"

namespace {

// Appends at the tail, so items are served in the order they were first notified. Callers hold the
// critical section because interrupt handlers append too.
void waiting_append(QuonEventLoop* loop, QuonEventLoopItem* item) {
    item->wait_prev = loop->waiting_tail;
    item->wait_next = nullptr;
    if(loop->waiting_tail)
        loop->waiting_tail->wait_next = item;
    else
        loop->waiting_head = item;
    loop->waiting_tail = item;
    item->waiting = true;
}

// Unlinks an item from any position and moves head or tail when it sat at an end, then clears its
// links and its waiting mark. Callers hold the critical section.
void waiting_remove(QuonEventLoop* loop, QuonEventLoopItem* item) {
    if(item->wait_prev)
        item->wait_prev->wait_next = item->wait_next;
    else
        loop->waiting_head = item->wait_next;
    if(item->wait_next)
        item->wait_next->wait_prev = item->wait_prev;
    else
        loop->waiting_tail = item->wait_prev;
    item->wait_prev = item->wait_next = nullptr;
    item->waiting = false;
}

// Queues the item at most once, however often it is notified; a second notify before the loop
// serves it only sets the Event flag again. It can run from any thread or interrupt handler, so
// both the list and the flag are touched inside the critical section.
void item_notify(QuonEventLoopItem* item) {
    QUON_CRITICAL_ENTER();
    // Unsubscribe clears the link slot inside the critical section, and process_waiting_item
    // re-notifies only items that still have an owner, so a null owner here breaks that rule.
    quon_assert(item->owner);
    QuonEventLoop* loop = item->owner;
    if(!item->waiting) waiting_append(loop, item);
    quon_port_task_notify_set(loop->thread_id, QuonEventLoopFlagEvent);
    QUON_CRITICAL_EXIT();
}

// Strips the once and edge flag bits, leaving only the In or Out direction.
QuonEventLoopEvent direction_of(QuonEventLoopEvent event) {
    return QuonEventLoopEvent(event & QuonEventLoopEventMask);
}

// Any direction other than In maps to the out slot, so callers must validate the direction first;
// subscribe does this.
QuonEventLoopItem** link_slot(QuonEventLoopLink* link, QuonEventLoopEvent direction) {
    return direction == QuonEventLoopEventIn ? &link->item_in : &link->item_out;
}

// Installed by quon_event_loop_run as the thread's signal callback. It returns true only for the
// exit signal, after asking the loop to stop, and false for every other signal.
bool loop_signal_callback(uint32_t signal, void* arg, void* context) {
    if(signal == QUON_THREAD_SIGNAL_EXIT) {
        quon_event_loop_stop(static_cast<QuonEventLoop*>(context));
        return true;
    }
    return false;
}

// Serves a single waiting item per Event wake-up, so timers and the other flags get a turn between
// items.
void process_waiting_item(QuonEventLoop* loop) {
    QuonEventLoopItem* item;
    {
        QUON_CRITICAL_ENTER();
        // The head is taken under the critical section, but the callback runs outside it, so
        // interrupts and other threads can keep notifying while user code runs.
        item = loop->waiting_head;
        if(item) waiting_remove(loop, item);
        QUON_CRITICAL_EXIT();
    }
    if(item) {
        // Current first, so unsubscribing keeps the item alive until its callback returned.
        loop->current_item = item;
        // While current_item points here, unsubscribe only clears owner and does not delete, so
        // the fields read below stay valid after a once-item removes itself.
        if(item->event & QuonEventLoopEventFlagOnce) quon_event_loop_unsubscribe(loop, item->object);

        const QuonEventLoopEvent direction = direction_of(item->event);
        bool complete = true;
        // Edge items call back on every notification without asking the object. Level items first
        // recheck the object's level, so a stale notification whose condition is gone is dropped
        // without a call.
        if(item->event & QuonEventLoopEventFlagEdge) {
            item->callback(item->object, item->callback_context);
        } else if(item->contract->get_level(item->object, direction)) {
            item->callback(item->object, item->callback_context);
            // Still ready after the callback (and still subscribed): serve it again later.
            complete = item->owner == nullptr || !item->contract->get_level(item->object, direction);
        }
        loop->current_item = nullptr;

        // A null owner means the item was unsubscribed during its own callback, or was a once
        // item, so the delete that unsubscribe held back happens here.
        if(item->owner == nullptr) {
            delete item;
        } else if(!complete) {
            item_notify(item);
        }
    }
    QUON_CRITICAL_ENTER();
    // Only one item is served per pass, so the Event flag is raised again while the list is not
    // empty to get another pass.
    if(loop->waiting_head) quon_port_task_notify_set(loop->thread_id, QuonEventLoopFlagEvent);
    QUON_CRITICAL_EXIT();
}

// Checks empty() after every call, so callbacks that a pending callback adds run in this same
// drain. Each entry is copied and popped before its call, so the callback may push freely.
void process_pending(QuonEventLoop* loop) {
    while(!loop->pending_queue.empty()) {
        QuonEventLoopPending pending = loop->pending_queue.front();
        loop->pending_queue.pop_front();
        pending.callback(pending.context);
    }
}

void process_custom(QuonEventLoop* loop) {
    if(!loop->custom.callback) return; // bits stay pending until a callback is set
    uint32_t events;
    {
        QUON_CRITICAL_ENTER();
        // Reading and clearing happen in one critical section, so bits an interrupt sets right
        // after go into the next call instead of being lost.
        events = loop->custom.events;
        loop->custom.events = 0;
        QUON_CRITICAL_EXIT();
    }
    // One call per wake-up, even when a poster asked for no bits at all.
    loop->custom.callback(events, loop->custom.context);
}

// Fires at most one tick per call. The run loop calls this only on passes where no timer fired.
void process_tick(QuonEventLoop* loop) {
    if(!loop->tick.callback) return;
    const uint32_t now = quon_get_tick();
    // The unsigned subtraction survives wrap-around: prev_time 4294967290 and now 10 give an
    // elapsed time of 16.
    if(now - loop->tick.prev_time >= loop->tick.interval) {
        // Advance by one interval, not to now: missed ticks follow in quick succession.
        loop->tick.prev_time += loop->tick.interval;
        loop->tick.callback(loop->tick.callback_context);
    }
}

uint32_t tick_wait_time(QuonEventLoop* loop) {
    // Returns zero once the interval has passed, so the wait returns at once and process_tick
    // catches up.
    if(!loop->tick.callback) return QuonWaitForever;
    return quon_event_loop_time_remaining(loop->tick.prev_time, loop->tick.interval, quon_get_tick());
}

} // namespace

// Every owner-only call goes through here. The loop must exist, the caller must not be in an
// interrupt, and it must be the thread that allocated the loop.
void quon_event_loop_check_owner(const QuonEventLoop* loop) {
    quon_check(loop);
    quon_check(!quon_port_in_isr());
    quon_check(loop->thread_id == quon_port_task_current());
}

extern "C" {

// May be called from any thread or interrupt handler. A set In bit selects the in item, otherwise
// the out item is used, so an event carrying both bits notifies only the in side. An empty slot is
// ignored.
void quon_event_loop_link_notify(QuonEventLoopLink* link, QuonEventLoopEvent event) {
    quon_check(link);
    quon_check(event & QuonEventLoopEventMask);
    // The slot is read and notified inside one critical section, so unsubscribe cannot clear it in
    // between.
    QUON_CRITICAL_ENTER();
    if(event & QuonEventLoopEventIn) {
        if(link->item_in) item_notify(link->item_in);
    } else if(link->item_out) {
        item_notify(link->item_out);
    }
    QUON_CRITICAL_EXIT();
}

bool quon_event_loop_link_is_empty(const QuonEventLoopLink* link) {
    quon_check(link);
    // Both slots are read under the critical section, so the answer reflects a single moment with
    // respect to subscribe and unsubscribe.
    QUON_CRITICAL_ENTER();
    const bool empty = link->item_in == nullptr && link->item_out == nullptr;
    QUON_CRITICAL_EXIT();
    return empty;
}

QuonEventLoop* quon_event_loop_alloc(void) {
    quon_check(!quon_kernel_is_irq_or_masked());
    auto* loop = new QuonEventLoop{};
    // Binds the loop to the calling thread; every owner-checked call must come from this thread.
    loop->thread_id = quon_port_task_current();
    loop->state = QuonEventLoopStateStopped;
    // Wake-ups left from an earlier loop of this thread mean nothing to this one.
    quon_port_task_notify_take(loop->thread_id);
    return loop;
}

void quon_event_loop_free(QuonEventLoop* loop) {
    quon_event_loop_check_owner(loop);
    quon_check(loop->state == QuonEventLoopStateStopped);
    // Queued timer frees are applied first so timer_count drops for them; the next check then
    // requires that every timer was freed.
    quon_event_loop_process_timer_queue(loop);
    quon_check(loop->timer_count == 0);
    quon_check(loop->waiting_head == nullptr);
    // Subscriptions still registered are deleted here.
    for(auto& entry : loop->tree) delete entry.second;
    loop->tree.clear();
    loop->pending_queue.clear();
    // Leftover notification flags are taken and only logged, so they never reach a loop that this
    // thread creates later.
    const uint32_t flags = quon_port_task_notify_take(loop->thread_id);
    if(flags) QUON_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    delete loop;
}

void quon_event_loop_run(QuonEventLoop* loop) {
    quon_event_loop_check_owner(loop);
    quon_check(loop->state == QuonEventLoopStateStopped);

    // Signal 0 (exit) stops this loop unless the thread has its own handler.
    QuonThread* thread = quon_thread_get_current();
    // A handler the thread already has is kept. At stop the handler is removed only if it is still
    // this one.
    if(thread && !quon_thread_get_signal_callback(thread)) {
        quon_thread_set_signal_callback(thread, loop_signal_callback, loop);
    }
    // The tick phase restarts at run time, so the first tick comes one interval after run begins.
    if(loop->tick.callback) loop->tick.prev_time = quon_get_tick();
    loop->state = QuonEventLoopStateRunning;

    while(true) {
        const uint32_t timer_wait = quon_event_loop_timer_wait_time(loop);
        const uint32_t tick_wait = tick_wait_time(loop);
        // Sleeps until the nearer of the timer and tick deadlines. When both are QuonWaitForever,
        // only a notification ends the wait.
        const uint32_t timeout = timer_wait < tick_wait ? timer_wait : tick_wait;
        const uint32_t flags = quon_port_task_notify_wait(QUON_EVENT_LOOP_FLAG_ALL, timeout);

        if(flags) {
            // Stop is checked first, so other work flagged in the same wake-up is not run before
            // returning.
            if(flags & QuonEventLoopFlagStop) {
                loop->state = QuonEventLoopStateStopped;
                if(thread && quon_thread_get_signal_callback(thread) == loop_signal_callback) {
                    quon_thread_set_signal_callback(thread, nullptr, nullptr);
                }
                return;
            }
            if(flags & QuonEventLoopFlagEvent) process_waiting_item(loop);
            if(flags & QuonEventLoopFlagTimer) quon_event_loop_process_timer_queue(loop);
            if(flags & QuonEventLoopFlagPending) process_pending(loop);
            if(flags & QuonEventLoopFlagCustom) process_custom(loop);
        }
        // Runs at most one expired timer per pass, and the tick only on passes where no timer
        // fired. While more are due, the next wait is zero and the loop comes straight back.
        if(!quon_event_loop_process_expired_timer(loop)) process_tick(loop);
    }
}

// Only sets the Stop flag, which run handles at its next wake-up. loop_signal_callback also ends
// up here when the exit signal arrives.
void quon_event_loop_stop(QuonEventLoop* loop) {
    quon_check(loop);
    quon_port_task_notify_set(loop->thread_id, QuonEventLoopFlagStop);
}

// Owner thread only, so the deque needs no lock. Callbacks run in order on the loop's next pass,
// after that pass's waiting item and timer requests.
void quon_event_loop_pend_callback(QuonEventLoop* loop, QuonEventLoopPendingCallback callback, void* context) {
    quon_event_loop_check_owner(loop);
    quon_check(callback);
    loop->pending_queue.push_back(QuonEventLoopPending{callback, context});
    quon_port_task_notify_set(loop->thread_id, QuonEventLoopFlagPending);
}

// Any thread or interrupt handler may OR bits in. Bits from several posts before the loop wakes
// merge into a single call; posts of 0x1 and 0x4 give one call with 0x5.
void quon_event_loop_set_custom_event(QuonEventLoop* loop, uint32_t events) {
    quon_check(loop);
    QUON_CRITICAL_ENTER();
    loop->custom.events |= events;
    QUON_CRITICAL_EXIT();
    quon_port_task_notify_set(loop->thread_id, QuonEventLoopFlagCustom);
}

void quon_event_loop_set_custom_event_callback(QuonEventLoop* loop, QuonEventLoopCustomCallback callback,
                                               void* context) {
    quon_event_loop_check_owner(loop);
    quon_check(callback);
    // Callback and context are plain owner-thread fields; only the event bits are shared with
    // other threads.
    loop->custom.callback = callback;
    loop->custom.context = context;
    QUON_CRITICAL_ENTER();
    const bool pending = loop->custom.events != 0;
    QUON_CRITICAL_EXIT();
    // Bits posted while no callback was set stayed in custom.events because process_custom
    // returned early, so the flag is raised again here to deliver them.
    if(pending) quon_port_task_notify_set(loop->thread_id, QuonEventLoopFlagCustom);
}

void quon_event_loop_tick_set(QuonEventLoop* loop, uint32_t interval, QuonEventLoopTickCallback callback,
                              void* context) {
    quon_event_loop_check_owner(loop);
    // A null callback turns the tick off, and then any interval, including 0, is allowed.
    if(callback) quon_check(interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    // Restarts the period from now, so changing the interval does not fire at once because of time
    // already spent.
    loop->tick.prev_time = quon_get_tick();
}

void quon_event_loop_subscribe(QuonEventLoop* loop, QuonEventLoopObject* object, const QuonEventLoopContract* contract,
                               QuonEventLoopEvent event, QuonEventLoopEventCallback callback, void* context) {
    quon_event_loop_check_owner(loop);
    quon_check(object);
    quon_check(contract && contract->get_link && contract->get_level);
    quon_check(callback);
    // Only one subscription per object: the tree maps each object to its item, and the link slot
    // for the direction must also be empty.
    quon_check(loop->tree.find(object) == loop->tree.end());
    const QuonEventLoopEvent direction = direction_of(event);
    // The direction bits must be exactly In or Out; no bits or both bits crash.
    if(direction != QuonEventLoopEventIn && direction != QuonEventLoopEventOut) quon_crash(nullptr);

    auto* item = new QuonEventLoopItem{};
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    loop->tree.emplace(object, item);

    {
        QUON_CRITICAL_ENTER();
        // The slot is written under the critical section because item_notify reads it from
        // interrupt handlers.
        QuonEventLoopItem** slot = link_slot(contract->get_link(object), direction);
        quon_check(*slot == nullptr);
        *slot = item;
        QUON_CRITICAL_EXIT();
    }
    // An object that was ready before the subscription must not be missed.
    if(!(event & QuonEventLoopEventFlagEdge) && contract->get_level(object, direction)) item_notify(item);
}

void quon_event_loop_subscribe_message_queue(QuonEventLoop* loop, QuonMessageQueue* queue, QuonEventLoopEvent event,
                                             QuonEventLoopEventCallback callback, void* context) {
    quon_event_loop_subscribe(loop, queue, &quon_message_queue_event_loop_contract, event, callback, context);
}

void quon_event_loop_subscribe_stream_buffer(QuonEventLoop* loop, QuonStreamBuffer* buffer, QuonEventLoopEvent event,
                                             QuonEventLoopEventCallback callback, void* context) {
    quon_event_loop_subscribe(loop, buffer, &quon_stream_buffer_event_loop_contract, event, callback, context);
}

void quon_event_loop_subscribe_semaphore(QuonEventLoop* loop, QuonSemaphore* semaphore, QuonEventLoopEvent event,
                                         QuonEventLoopEventCallback callback, void* context) {
    quon_event_loop_subscribe(loop, semaphore, &quon_semaphore_event_loop_contract, event, callback, context);
}

void quon_event_loop_subscribe_event_flag(QuonEventLoop* loop, QuonEventFlag* event_flag, QuonEventLoopEvent event,
                                          QuonEventLoopEventCallback callback, void* context) {
    quon_event_loop_subscribe(loop, event_flag, &quon_event_flag_event_loop_contract, event, callback, context);
}

// Works from outside a callback and from inside one. The critical section detaches the item from
// its link and from the waiting list together, so no later notify can queue it again.
void quon_event_loop_unsubscribe(QuonEventLoop* loop, QuonEventLoopObject* object) {
    quon_event_loop_check_owner(loop);
    auto found = loop->tree.find(object);
    quon_check(found != loop->tree.end());
    QuonEventLoopItem* item = found->second;
    quon_check(item->owner == loop);
    loop->tree.erase(found);
    {
        QUON_CRITICAL_ENTER();
        QuonEventLoopItem** slot = link_slot(item->contract->get_link(object), direction_of(item->event));
        quon_check(*slot == item);
        *slot = nullptr;
        if(item->waiting) waiting_remove(loop, item);
        QUON_CRITICAL_EXIT();
    }
    // While the item's own callback runs, process_waiting_item still reads it, so it only clears
    // owner here and frees the item after the callback returns.
    if(item == loop->current_item) {
        item->owner = nullptr; // freed once its callback has returned
    } else {
        delete item;
    }
}

bool quon_event_loop_is_subscribed(QuonEventLoop* loop, QuonEventLoopObject* object) {
    quon_event_loop_check_owner(loop);
    // A lookup in the owner-thread map only; whether the link slot is filled is not consulted.
    return loop->tree.find(object) != loop->tree.end();
}

} // extern "C"
