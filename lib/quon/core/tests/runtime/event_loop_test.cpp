// Event loop: fairness between ready objects, level/edge/once, timer order and phase, pending
// callbacks, custom events from interrupts, stop and run again, unsubscribe in a callback.

#include <quon_test/runtime.h>

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/stream_buffer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using runtime_test::run_in_isr;

namespace {

// A loop on the test thread with a few queues and a record of what ran.
class EventLoopTest : public testing::Test {
protected:
    void SetUp() override {
        loop = quon_event_loop_alloc();
        for(auto& queue : queues) queue = quon_message_queue_alloc(8, sizeof(int));
    }

    void TearDown() override {
        for(auto& queue : queues) {
            if(quon_event_loop_is_subscribed(loop, queue)) quon_event_loop_unsubscribe(loop, queue);
            quon_message_queue_free(queue);
        }
        for(auto* timer : timers) quon_event_loop_timer_free(timer);
        quon_event_loop_free(loop);
    }

    void put(int queue, int value) { ASSERT_EQ(quon_message_queue_put(queues[queue], &value, 0), QuonStatusOk); }

    // Stops the loop after `ms` milliseconds (a safety net for tests that stop themselves).
    void stop_after(uint32_t ms) {
        QuonEventLoopTimer* timer = quon_event_loop_timer_alloc(
            loop, [](void* context) { quon_event_loop_stop(static_cast<QuonEventLoop*>(context)); },
            QuonEventLoopTimerTypeOnce, loop);
        quon_event_loop_timer_start(timer, ms);
        timers.push_back(timer);
    }

    QuonEventLoopTimer* add_timer(QuonEventLoopTimerType type, QuonEventLoopTimerCallback callback, void* context) {
        QuonEventLoopTimer* timer = quon_event_loop_timer_alloc(loop, callback, type, context);
        timers.push_back(timer);
        return timer;
    }

    QuonEventLoop* loop = nullptr;
    QuonMessageQueue* queues[3] = {};
    std::vector<QuonEventLoopTimer*> timers;
    std::string trace;
};

struct Reader {
    EventLoopTest* test;
    char name;
    bool drain_one;
    int calls = 0;
};

void reader_callback(QuonEventLoopObject* object, void* context) {
    auto* reader = static_cast<Reader*>(context);
    reader->calls++;
    if(reader->drain_one) {
        int value;
        EXPECT_EQ(quon_message_queue_get(static_cast<QuonMessageQueue*>(object), &value, 0), QuonStatusOk);
    }
}

} // namespace

// Three ready queues whose callbacks take one message each take turns, one callback per pass;
// a queue that was ready before it was subscribed is served on the first pass.
TEST_F(EventLoopTest, ReadyObjectsTakeTurnsOneCallbackPerPass) {
    struct Turn {
        std::string* trace;
        char name;
        QuonEventLoop* loop;
    };
    Turn turns[2] = {{&trace, 'a', loop}, {&trace, 'b', loop}};
    auto callback = [](QuonEventLoopObject* object, void* context) {
        auto* turn = static_cast<Turn*>(context);
        int value;
        ASSERT_EQ(quon_message_queue_get(static_cast<QuonMessageQueue*>(object), &value, 0), QuonStatusOk);
        *turn->trace += turn->name;
        if(turn->trace->size() == 6) quon_event_loop_stop(turn->loop);
    };
    for(int i = 0; i < 3; i++) {
        put(0, i);
        put(1, i);
    }
    quon_event_loop_subscribe_message_queue(loop, queues[0], QuonEventLoopEventIn, callback, &turns[0]);
    quon_event_loop_subscribe_message_queue(loop, queues[1], QuonEventLoopEventIn, callback, &turns[1]);
    stop_after(2000);
    quon_event_loop_run(loop);
    EXPECT_EQ(trace, "ababab");
}

// Edge-triggered: one call per notification however many messages wait; the callback does
// not drain, which would keep a level-triggered subscription busy.
TEST_F(EventLoopTest, EdgeTriggeredCallsOncePerNotification) {
    Reader reader{this, 'e', false};
    put(0, 1);
    put(0, 2); // two puts before the loop runs: one waiting entry
    quon_event_loop_subscribe_message_queue(loop, queues[0],
                                            QuonEventLoopEvent(QuonEventLoopEventIn | QuonEventLoopEventFlagEdge),
                                            reader_callback, &reader);
    // Edge subscriptions are not primed by the current level.
    stop_after(30);
    quon_event_loop_run(loop);
    EXPECT_EQ(reader.calls, 0);

    put(0, 3);
    put(0, 4);
    stop_after(30);
    quon_event_loop_run(loop);
    EXPECT_EQ(reader.calls, 1);
    EXPECT_EQ(quon_message_queue_get_count(queues[0]), 4u);
}

TEST_F(EventLoopTest, OnceSubscriptionRemovesItselfAfterFirstCall) {
    Reader reader{this, 'o', false};
    put(0, 1);
    quon_event_loop_subscribe_message_queue(loop, queues[0],
                                            QuonEventLoopEvent(QuonEventLoopEventIn | QuonEventLoopEventFlagOnce),
                                            reader_callback, &reader);
    stop_after(30);
    quon_event_loop_run(loop);
    EXPECT_EQ(reader.calls, 1);
    EXPECT_FALSE(quon_event_loop_is_subscribed(loop, queues[0]));
}

TEST_F(EventLoopTest, UnsubscribeInsideOwnCallbackEndsTheSubscription) {
    struct Context {
        QuonEventLoop* loop;
        QuonMessageQueue* queue;
        int calls;
    } context{loop, queues[0], 0};
    put(0, 1);
    quon_event_loop_subscribe_message_queue(
        loop, queues[0], QuonEventLoopEventIn,
        [](QuonEventLoopObject* object, void* raw) {
            auto* context = static_cast<Context*>(raw);
            context->calls++;
            quon_event_loop_unsubscribe(context->loop, object);
            // Still ready (not drained): a live subscription would be served again.
        },
        &context);
    stop_after(40);
    quon_event_loop_run(loop);
    EXPECT_EQ(context.calls, 1);
    EXPECT_FALSE(quon_event_loop_is_subscribed(loop, queues[0]));
    // The link is empty again, so the queue can be freed (TearDown does).
}

// Timers due at the same moment fire in the order they were started, not allocated.
TEST_F(EventLoopTest, TimersWithEqualDueTimeFireInStartOrder) {
    struct Mark {
        std::string* trace;
        char name;
    };
    Mark first{&trace, '1'}, second{&trace, '2'};
    auto mark = [](void* context) {
        auto* m = static_cast<Mark*>(context);
        *m->trace += m->name;
    };
    QuonEventLoopTimer* allocated_first = add_timer(QuonEventLoopTimerTypeOnce, mark, &first);
    QuonEventLoopTimer* allocated_second = add_timer(QuonEventLoopTimerTypeOnce, mark, &second);
    quon_event_loop_timer_start(allocated_second, 10);
    quon_event_loop_timer_start(allocated_first, 10);
    stop_after(60);
    quon_event_loop_run(loop);
    EXPECT_EQ(trace, "21");
}

// A periodic timer whose loop stalls fires once for the missed periods and keeps its grid.
TEST_F(EventLoopTest, PeriodicTimerKeepsItsPhaseAfterAStall) {
    struct Periodic {
        QuonEventLoopTimer* timer = nullptr;
        uint32_t start = 0;
        std::vector<uint32_t> fired;
        std::vector<uint32_t> remaining;
        QuonEventLoop* loop;
    } periodic;
    periodic.loop = loop;
    periodic.timer = add_timer(
        QuonEventLoopTimerTypePeriodic,
        [](void* context) {
            auto* p = static_cast<Periodic*>(context);
            p->fired.push_back(quon_get_tick() - p->start);
            p->remaining.push_back(quon_event_loop_timer_get_remaining_time(p->timer));
            if(p->fired.size() == 2) quon_event_loop_stop(p->loop);
        },
        &periodic);
    quon_event_loop_timer_start(periodic.timer, 100);
    // Applied in the first pass, then the pending callback stalls the loop for 330 ms.
    quon_event_loop_pend_callback(
        loop,
        [](void* context) {
            static_cast<Periodic*>(context)->start = quon_get_tick();
            quon_delay_ms(330);
        },
        &periodic);
    stop_after(3000);
    quon_event_loop_run(loop);
    ASSERT_EQ(periodic.fired.size(), 2u);
    EXPECT_GE(periodic.fired[0], 330u);
    // Phase kept: the next period ends on the 400 ms grid line, not 100 ms after the late call,
    // and the missed periods are not replayed back to back.
    EXPECT_LT(periodic.remaining[0], 95u);
    EXPECT_GE(periodic.fired[1], 400u);
}

// A pending callback queued by a pending callback runs in the same pass, before an expired
// timer of that pass is served.
TEST_F(EventLoopTest, PendingCallbackPendedByPendingCallbackRunsInSamePass) {
    struct Context {
        QuonEventLoop* loop;
        std::string* trace;
    } context{loop, &trace};
    QuonEventLoopTimer* timer = add_timer(
        QuonEventLoopTimerTypeOnce, [](void* c) { *static_cast<Context*>(c)->trace += 'T'; }, &context);
    quon_event_loop_timer_start(timer, 5);
    quon_event_loop_pend_callback(
        loop,
        [](void* c) {
            auto* context = static_cast<Context*>(c);
            *context->trace += 'A';
            quon_delay_ms(20); // the timer is due by now
            quon_event_loop_pend_callback(
                context->loop, [](void* c2) { *static_cast<Context*>(c2)->trace += 'B'; }, c);
        },
        &context);
    stop_after(60);
    quon_event_loop_run(loop);
    EXPECT_EQ(trace, "ABT");
}

// Custom event bits posted from interrupt context before the loop wakes arrive as one call
// with all bits. A post without bits still wakes the loop for one call (with no bits).
TEST_F(EventLoopTest, CustomEventsFromInterruptsMergeIntoOneCall) {
    struct Custom {
        QuonEventLoop* loop;
        std::vector<uint32_t> calls;
    } custom{loop, {}};
    QuonEventLoop* target = loop;
    run_in_isr([target] {
        quon_event_loop_set_custom_event(target, 1);
        quon_event_loop_set_custom_event(target, 2);
        quon_event_loop_set_custom_event(target, 8);
    });
    quon_event_loop_set_custom_event_callback(
        loop,
        [](uint32_t events, void* context) {
            auto* c = static_cast<Custom*>(context);
            c->calls.push_back(events);
            if(c->calls.size() == 1) quon_event_loop_set_custom_event(c->loop, 0);
        },
        &custom);
    stop_after(30);
    quon_event_loop_run(loop);
    EXPECT_EQ(custom.calls, std::vector<uint32_t>({11u, 0u}));
}

// Stop discards the wake-up it came with; items still waiting are served after the next
// notification in a later run.
TEST_F(EventLoopTest, StopAndRunAgainServesWaitingItemsAfterNextNotification) {
    Reader first{this, 'x', true};
    struct Stopper {
        QuonEventLoop* loop;
        int calls = 0;
    } stopper{loop};
    put(0, 1);
    put(1, 1);
    quon_event_loop_subscribe_message_queue(
        loop, queues[0], QuonEventLoopEventIn,
        [](QuonEventLoopObject* object, void* context) {
            auto* s = static_cast<Stopper*>(context);
            s->calls++;
            int value;
            quon_message_queue_get(static_cast<QuonMessageQueue*>(object), &value, 0);
            quon_event_loop_stop(s->loop);
        },
        &stopper);
    quon_event_loop_subscribe_message_queue(loop, queues[1], QuonEventLoopEventIn, reader_callback, &first);
    quon_event_loop_run(loop); // returns after queue 0's callback
    EXPECT_EQ(stopper.calls, 1);
    EXPECT_EQ(first.calls, 0);

    // Nothing new: queue 1 stays waiting through a whole run.
    stop_after(30);
    quon_event_loop_run(loop);
    EXPECT_EQ(first.calls, 0);

    // A notification from another object wakes the loop, and the older waiting item goes first.
    Reader other{this, 'y', true};
    quon_event_loop_subscribe_message_queue(loop, queues[2],
                                            QuonEventLoopEvent(QuonEventLoopEventIn | QuonEventLoopEventFlagEdge),
                                            reader_callback, &other);
    put(2, 5);
    stop_after(40);
    quon_event_loop_run(loop);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(other.calls, 1);
}

// An event flag set from interrupt context is applied later by the timer service: inside the
// handler the bits are not there yet, the call reports them, and the loop hears of them.
TEST_F(EventLoopTest, EventFlagSetFromInterruptIsDeferred) {
    QuonEventFlag* flag = quon_event_flag_alloc();
    struct Seen {
        QuonEventLoop* loop;
        uint32_t bits = 0;
    } seen{loop};
    quon_event_loop_subscribe_event_flag(
        loop, flag, QuonEventLoopEventIn,
        [](QuonEventLoopObject* object, void* context) {
            auto* s = static_cast<Seen*>(context);
            s->bits = quon_event_flag_wait(static_cast<QuonEventFlag*>(object), 0x30, QuonWaitOptionAll, 0);
            quon_event_loop_stop(s->loop);
        },
        &seen);
    uint32_t returned = 0, inside = 0xFFFF;
    run_in_isr([&] {
        returned = quon_event_flag_set(flag, 0x30);
        inside = quon_event_flag_get(flag);
    });
    EXPECT_EQ(returned, 0x30u);
    EXPECT_EQ(inside, 0u);
    stop_after(2000);
    quon_event_loop_run(loop);
    EXPECT_EQ(seen.bits, 0x30u);
    quon_event_loop_unsubscribe(loop, flag);
    quon_event_flag_free(flag);
}

// The stream buffer wakes loops only from its trigger level, but is ready from one byte.
TEST_F(EventLoopTest, StreamBufferNotifiesFromTriggerLevelButIsReadyFromOneByte) {
    QuonStreamBuffer* buffer = quon_stream_buffer_alloc(16, 4);
    Reader reader{this, 's', false};
    quon_event_loop_subscribe_stream_buffer(loop, buffer, QuonEventLoopEventIn, reader_callback, &reader);
    const char bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(quon_stream_buffer_send(buffer, bytes, 1, 0), 1u);
    stop_after(30);
    quon_event_loop_run(loop);
    EXPECT_EQ(reader.calls, 0);

    // Subscribing again sees the level: one byte is enough.
    quon_event_loop_unsubscribe(loop, buffer);
    quon_event_loop_subscribe_stream_buffer(
        loop, buffer, QuonEventLoopEventIn,
        [](QuonEventLoopObject* object, void* context) {
            reader_callback(object, context);
            char sink[16];
            quon_stream_buffer_receive(static_cast<QuonStreamBuffer*>(object), sink, sizeof(sink), 0);
        },
        &reader);
    stop_after(30);
    quon_event_loop_run(loop);
    EXPECT_EQ(reader.calls, 1);

    // Three bytes stay below the trigger; the fourth notifies.
    ASSERT_EQ(quon_stream_buffer_send(buffer, bytes, 3, 0), 3u);
    stop_after(30);
    quon_event_loop_run(loop);
    EXPECT_EQ(reader.calls, 1);
    ASSERT_EQ(quon_stream_buffer_send(buffer, bytes, 1, 0), 1u);
    stop_after(30);
    quon_event_loop_run(loop);
    EXPECT_EQ(reader.calls, 2);

    quon_event_loop_unsubscribe(loop, buffer);
    quon_stream_buffer_free(buffer);
}

TEST(EventLoopSignal, SignalZeroStopsTheLoopOfAThread) {
    std::atomic<QuonEventLoop*> running{nullptr};
    std::atomic<bool> returned{false};
    std::function<int32_t()> body = [&] {
        QuonEventLoop* loop = quon_event_loop_alloc();
        running = loop;
        quon_event_loop_run(loop);
        // The loop's own handler is gone once run returned.
        EXPECT_EQ(quon_thread_get_signal_callback(quon_thread_get_current()), nullptr);
        quon_event_loop_free(loop);
        returned = true;
        return 0;
    };
    QuonThread* thread = runtime_test::start_thread(&body, "LoopThread");
    ASSERT_TRUE(runtime_test::wait_for([&] { return quon_thread_get_signal_callback(thread) != nullptr; }));
    EXPECT_FALSE(quon_thread_signal(thread, 1, nullptr));
    EXPECT_TRUE(quon_thread_signal(thread, QUON_THREAD_SIGNAL_EXIT, nullptr));
    quon_thread_join(thread);
    EXPECT_TRUE(returned);
    quon_thread_free(thread);
}

using EventLoopDeathTest = testing::Test;

TEST_F(EventLoopDeathTest, MisuseIsFatal) {
    // Operating a loop from a thread that does not own it.
    EXPECT_EXIT(
        {
            QuonEventLoop* loop = quon_event_loop_alloc();
            runtime_test::run_in_thread([loop] {
                quon_event_loop_pend_callback(
                    loop, [](void*) {}, nullptr);
                return 0;
            });
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    // Freeing a loop that still has a timer.
    EXPECT_EXIT(
        {
            QuonEventLoop* loop = quon_event_loop_alloc();
            quon_event_loop_timer_alloc(
                loop, [](void*) {}, QuonEventLoopTimerTypeOnce, nullptr);
            quon_event_loop_free(loop);
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    // Freeing a queue a loop still watches.
    EXPECT_EXIT(
        {
            QuonEventLoop* loop = quon_event_loop_alloc();
            QuonMessageQueue* queue = quon_message_queue_alloc(1, 1);
            quon_event_loop_subscribe_message_queue(
                loop, queue, QuonEventLoopEventIn, [](QuonEventLoopObject*, void*) {}, nullptr);
            quon_message_queue_free(queue);
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    // A direction other than exactly In or Out.
    EXPECT_EXIT(
        {
            QuonEventLoop* loop = quon_event_loop_alloc();
            QuonMessageQueue* queue = quon_message_queue_alloc(1, 1);
            quon_event_loop_subscribe_message_queue(
                loop, queue, QuonEventLoopEventMask, [](QuonEventLoopObject*, void*) {}, nullptr);
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "Fatal Error");
}
