// Status codes of the kernel objects from thread and interrupt context, timing floors of
// timeouts and delays, stream buffer capacity and trigger level, software timers, and objects
// freed by the thread that took them while the giving thread is still returning.

#include <quon_test/runtime.h>

#include <core/event_flag.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/timer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>

using runtime_test::run_in_isr;
using runtime_test::run_in_thread;

namespace {

// Picks how `act_in` runs a call: directly on the calling test thread, or inside `run_in_isr` so
// the kernel sees interrupt context.
enum class Context { Thread, Isr };

// One row of the status table. `run` gets an `act` that is already bound to `context`. It builds
// its objects, passes exactly one call through `act`, frees the objects and returns what the call
// gave, which the test compares with `expected`.
struct StatusCase {
    const char* name;
    Context context;
    // Builds its objects, performs one call in `context` (through `act`) and tidies up.
    std::function<int32_t(const std::function<int32_t(std::function<int32_t()>)>& act)> run;
    // Usually a status code. For event-flag rows it is the returned flag word or a value built
    // from it, since those calls report errors inside the word.
    int32_t expected;
};

// A thread-context call returns straight from `call`. An interrupt-context call stores its value
// through the by-reference capture, and that value is read after `run_in_isr` returns.
int32_t act_in(Context context, std::function<int32_t()> call) {
    if(context == Context::Thread) return call();
    int32_t result = 0;
    run_in_isr([&] { result = call(); });
    return result;
}

// Capacity 1 holding one int put with no wait, so every later put in the same row finds the queue
// full. The `EXPECT_EQ` is non-fatal, so the queue is returned even if that first put failed.
QuonMessageQueue* full_queue() {
    QuonMessageQueue* queue = quon_message_queue_alloc(1, sizeof(int));
    int value = 1;
    EXPECT_EQ(quon_message_queue_put(queue, &value, 0), QuonStatusOk);
    return queue;
}

// Runs `call` on `object` through `act`, then frees the object on the calling thread whatever
// status came back. Freeing therefore always happens after `act` returns, outside any interrupt
// context.
template <typename Object, typename Free>
int32_t with(Object* object, Free free_object, const std::function<int32_t(std::function<int32_t()>)>& act,
             std::function<int32_t(Object*)> call) {
    int32_t result = act([&] { return call(object); });
    free_object(object);
    return result;
}

// Fixes the free function for queue rows, so each row only states how the queue is built and which
// call is tested.
int32_t queue_case(QuonMessageQueue* queue, const std::function<int32_t(std::function<int32_t()>)>& act,
                   std::function<int32_t(QuonMessageQueue*)> call) {
    return with<QuonMessageQueue>(queue, quon_message_queue_free, act, call);
}

// `max` is the count ceiling and `initial` the starting count. For example, (1, 0) gives a binary
// semaphore that starts taken, and (3, 3) one already at its ceiling.
int32_t semaphore_case(uint32_t max, uint32_t initial, const std::function<int32_t(std::function<int32_t()>)>& act,
                       std::function<int32_t(QuonSemaphore*)> call) {
    return with<QuonSemaphore>(quon_semaphore_alloc(max, initial), quon_semaphore_free, act, call);
}

// With `taken_elsewhere`, a separate thread acquires the mutex and `run_in_thread` hands back its
// result. The mutex stays held by that other thread, so the test thread is never its owner.
int32_t mutex_case(QuonMutexType type, bool taken_elsewhere,
                   const std::function<int32_t(std::function<int32_t()>)>& act,
                   std::function<int32_t(QuonMutex*)> call) {
    QuonMutex* mutex = quon_mutex_alloc(type);
    if(taken_elsewhere) {
        EXPECT_EQ(run_in_thread([mutex] { return int32_t(quon_mutex_acquire(mutex, 0)); }), QuonStatusOk);
    }
    return with<QuonMutex>(mutex, quon_mutex_free, act, call);
}

// An `initial` of 0 skips the set, leaving the flag word empty.
int32_t flag_case(uint32_t initial, const std::function<int32_t(std::function<int32_t()>)>& act,
                  std::function<int32_t(QuonEventFlag*)> call) {
    QuonEventFlag* flag = quon_event_flag_alloc();
    if(initial) quon_event_flag_set(flag, initial);
    // Work deferred from interrupt context must land before the flag is freed.
    return with<QuonEventFlag>(
        flag,
        [](QuonEventFlag* f) {
            quon_timer_flush();
            quon_event_flag_free(f);
        },
        act, call);
}

// Source and destination buffer shared by the queue rows. Gets write into it, so its value after a
// row depends on which rows ran.
int value_slot = 5;

// Each `run` lambda takes `act` as `auto&` and returns the single tested call's result converted
// to `int32_t`.
const StatusCase kStatusCases[] = {
    // Message queue.
    {"QueuePutFullNoWait", Context::Thread,
     [](auto& act) {
         // Full queue with timeout 0: the answer is a resource error, not a timeout, because no
         // wait was asked for.
         return queue_case(full_queue(), act,
                           [](QuonMessageQueue* q) { return int32_t(quon_message_queue_put(q, &value_slot, 0)); });
     },
     QuonStatusErrorResource},
    {"QueuePutFullTimeout", Context::Thread,
     [](auto& act) {
         // Same full queue but with a 10 wait, so the call waits and then reports a timeout
         // instead.
         return queue_case(full_queue(), act,
                           [](QuonMessageQueue* q) { return int32_t(quon_message_queue_put(q, &value_slot, 10)); });
     },
     QuonStatusErrorTimeout},
    {"QueuePutNullMessage", Context::Thread,
     [](auto& act) {
         // A null message is rejected as a parameter error before the queue's state matters, even
         // though this queue has room.
         return queue_case(quon_message_queue_alloc(1, 4), act,
                           [](QuonMessageQueue* q) { return int32_t(quon_message_queue_put(q, nullptr, 0)); });
     },
     QuonStatusErrorParameter},
    {"QueueGetEmptyTimeout", Context::Thread,
     [](auto& act) {
         // A get on an empty queue with a wait of 5 ends in a timeout.
         return queue_case(quon_message_queue_alloc(1, 4), act,
                           [](QuonMessageQueue* q) { return int32_t(quon_message_queue_get(q, &value_slot, 5)); });
     },
     QuonStatusErrorTimeout},
    {"IsrQueuePutOk", Context::Isr,
     [](auto& act) {
         // A put from interrupt context with no wait succeeds when there is room.
         return queue_case(quon_message_queue_alloc(1, 4), act,
                           [](QuonMessageQueue* q) { return int32_t(quon_message_queue_put(q, &value_slot, 0)); });
     },
     QuonStatusOk},
    {"IsrQueuePutFull", Context::Isr,
     [](auto& act) {
         return queue_case(full_queue(), act,
                           [](QuonMessageQueue* q) { return int32_t(quon_message_queue_put(q, &value_slot, 0)); });
     },
     QuonStatusErrorResource},
    {"IsrQueuePutWithTimeout", Context::Isr,
     [](auto& act) {
         // From interrupt context, a nonzero timeout is itself a parameter error, even though this
         // queue has room.
         return queue_case(quon_message_queue_alloc(1, 4), act,
                           [](QuonMessageQueue* q) { return int32_t(quon_message_queue_put(q, &value_slot, 10)); });
     },
     QuonStatusErrorParameter},
    {"IsrQueuePutNullMessage", Context::Isr,
     [](auto& act) {
         return queue_case(quon_message_queue_alloc(1, 4), act,
                           [](QuonMessageQueue* q) { return int32_t(quon_message_queue_put(q, nullptr, 0)); });
     },
     QuonStatusErrorParameter},
    {"IsrQueueGetEmpty", Context::Isr,
     [](auto& act) {
         // An empty queue from interrupt context, with no wait, reports a resource error.
         return queue_case(quon_message_queue_alloc(1, 4), act,
                           [](QuonMessageQueue* q) { return int32_t(quon_message_queue_get(q, &value_slot, 0)); });
     },
     QuonStatusErrorResource},
    // Mutex.
    {"MutexAcquireInIsr", Context::Isr,
     [](auto& act) {
         // Mutex calls from interrupt context are refused with the ISR status, whether acquire or
         // release.
         return mutex_case(QuonMutexTypeNormal, false, act,
                           [](QuonMutex* m) { return int32_t(quon_mutex_acquire(m, 0)); });
     },
     QuonStatusErrorISR},
    {"MutexReleaseInIsr", Context::Isr,
     [](auto& act) {
         return mutex_case(QuonMutexTypeNormal, false, act,
                           [](QuonMutex* m) { return int32_t(quon_mutex_release(m)); });
     },
     QuonStatusErrorISR},
    {"MutexReleaseNotTaken", Context::Thread,
     [](auto& act) {
         // Releasing a normal mutex that no thread holds is a resource error.
         return mutex_case(QuonMutexTypeNormal, false, act,
                           [](QuonMutex* m) { return int32_t(quon_mutex_release(m)); });
     },
     QuonStatusErrorResource},
    {"MutexHeldElsewhereNoWait", Context::Thread,
     [](auto& act) {
         // The mutex is held by the helper thread, so a no-wait acquire fails at once with a
         // resource error.
         return mutex_case(QuonMutexTypeNormal, true, act,
                           [](QuonMutex* m) { return int32_t(quon_mutex_acquire(m, 0)); });
     },
     QuonStatusErrorResource},
    {"MutexHeldElsewhereTimeout", Context::Thread,
     [](auto& act) {
         return mutex_case(QuonMutexTypeNormal, true, act,
                           [](QuonMutex* m) { return int32_t(quon_mutex_acquire(m, 5)); });
     },
     QuonStatusErrorTimeout},
    {"RecursiveReleaseByOther", Context::Thread,
     [](auto& act) {
         // A recursive mutex held by the helper thread cannot be released by the test thread.
         return mutex_case(QuonMutexTypeRecursive, true, act,
                           [](QuonMutex* m) { return int32_t(quon_mutex_release(m)); });
     },
     QuonStatusErrorResource},
    {"RecursiveTakeTwiceReleaseTwice", Context::Thread,
     [](auto& act) {
         // Trace: two acquires, then one release, and the thread must still own the mutex
         // (`still_owner` 0). The second release frees it, and the third has nothing to release,
         // giving 0 + ErrorResource. If ownership ended after the first release, the sum would be
         // off by 1.
         return mutex_case(QuonMutexTypeRecursive, false, act, [](QuonMutex* m) {
             quon_mutex_acquire(m, 0);
             quon_mutex_acquire(m, 0);
             quon_mutex_release(m);
             int32_t still_owner = quon_mutex_get_owner(m) == quon_thread_get_current_id() ? 0 : 1;
             quon_mutex_release(m);
             return still_owner + int32_t(quon_mutex_release(m));
         });
     },
     QuonStatusErrorResource},
    // Semaphore.
    {"SemaphoreBinaryStartsAvailable", Context::Thread,
     [](auto& act) {
         // Binary semaphore (max 1, initial 1): the first no-wait acquire succeeds.
         return semaphore_case(1, 1, act, [](QuonSemaphore* s) { return int32_t(quon_semaphore_acquire(s, 0)); });
     },
     QuonStatusOk},
    {"SemaphoreBinaryStartsTaken", Context::Thread,
     [](auto& act) {
         return semaphore_case(1, 0, act, [](QuonSemaphore* s) { return int32_t(quon_semaphore_acquire(s, 0)); });
     },
     QuonStatusErrorResource},
    {"SemaphoreEmptyTimeout", Context::Thread,
     [](auto& act) {
         // Counting semaphore starting at 0 with a wait of 5 ends in a timeout.
         return semaphore_case(3, 0, act, [](QuonSemaphore* s) { return int32_t(quon_semaphore_acquire(s, 5)); });
     },
     QuonStatusErrorTimeout},
    {"SemaphoreReleaseAtMax", Context::Thread,
     [](auto& act) {
         // Count already at its ceiling of 3, so a release has no room and reports a resource
         // error.
         return semaphore_case(3, 3, act, [](QuonSemaphore* s) { return int32_t(quon_semaphore_release(s)); });
     },
     QuonStatusErrorResource},
    {"IsrSemaphoreAcquireWithTimeout", Context::Isr,
     [](auto& act) {
         // From interrupt context a nonzero wait is a parameter error, even with a count
         // available.
         return semaphore_case(1, 1, act, [](QuonSemaphore* s) { return int32_t(quon_semaphore_acquire(s, 5)); });
     },
     QuonStatusErrorParameter},
    {"IsrSemaphoreAcquireEmpty", Context::Isr,
     [](auto& act) {
         // Binary semaphore starting at 0: a no-wait acquire from interrupt context has nothing to
         // take.
         return semaphore_case(1, 0, act, [](QuonSemaphore* s) { return int32_t(quon_semaphore_acquire(s, 0)); });
     },
     QuonStatusErrorResource},
    {"IsrSemaphoreRelease", Context::Isr,
     [](auto& act) {
         // Releasing from interrupt context below the ceiling (0 of 2) succeeds.
         return semaphore_case(2, 0, act, [](QuonSemaphore* s) { return int32_t(quon_semaphore_release(s)); });
     },
     QuonStatusOk},
    // Event flag (the word carries the status).
    {"FlagWaitNoWait", Context::Thread,
     [](auto& act) {
         // No bits set and no wait, so the wait returns the resource-error code in place of a flag
         // word.
         return flag_case(0, act,
                          [](QuonEventFlag* f) { return int32_t(quon_event_flag_wait(f, 1, QuonWaitOptionAny, 0)); });
     },
     QuonStatusErrorResource},
    {"FlagWaitTimeout", Context::Thread,
     [](auto& act) {
         // Only bit 0 of the required 0x3 is set, so an all-bits wait of 5 times out.
         return flag_case(1, act,
                          [](QuonEventFlag* f) { return int32_t(quon_event_flag_wait(f, 3, QuonWaitOptionAll, 5)); });
     },
     QuonStatusErrorTimeout},
    {"FlagWaitAnyClearsOnlyRequested", Context::Thread,
     [](auto& act) {
         // Trace: the wait returns the word as it stood, 0x11, shifted to 0x1100. It clears only
         // the requested 0x1, so the read that follows gives 0x10, and the sum is 0x1110.
         return flag_case(0x11, act, [](QuonEventFlag* f) {
             return int32_t(quon_event_flag_wait(f, 0x1, QuonWaitOptionAny, 0) * 0x100 + quon_event_flag_get(f));
         });
     },
     0x1110},
    {"FlagWaitNoClearKeepsBits", Context::Thread,
     [](auto& act) {
         // With NoClear, a satisfied all-bits wait leaves 0x3 in place.
         return flag_case(0x3, act, [](QuonEventFlag* f) {
             quon_event_flag_wait(f, 0x3, QuonWaitOptionAll | QuonWaitOptionNoClear, 0);
             return int32_t(quon_event_flag_get(f));
         });
     },
     0x3},
    {"IsrFlagClearReturnsWordBefore", Context::Isr,
     [](auto& act) {
         // Clearing bit 0 of 0x5 returns the word before the clear, 0x5, not the 0x4 that remains.
         return flag_case(0x5, act, [](QuonEventFlag* f) { return int32_t(quon_event_flag_clear(f, 0x1)); });
     },
     0x5},
    // Thread flags.
    {"ThreadFlagsReservedBit", Context::Thread,
     [](auto& act) {
         // The top bit is refused as a parameter error when set on the current thread.
         return act([] { return int32_t(quon_thread_flags_set(quon_thread_get_current_id(), 0x80000000U)); });
     },
     QuonStatusErrorParameter},
    {"ThreadFlagsWaitReservedBit", Context::Thread,
     [](auto& act) { return act([] { return int32_t(quon_thread_flags_wait(0x80000001U, QuonWaitOptionAny, 0)); }); },
     QuonStatusErrorParameter},
    {"ThreadFlagsWaitNoWait", Context::Thread,
     [](auto& act) { return act([] { return int32_t(quon_thread_flags_wait(0x40, QuonWaitOptionAny, 0)); }); },
     QuonStatusErrorResource},
    {"ThreadFlagsWaitTimeout", Context::Thread,
     [](auto& act) { return act([] { return int32_t(quon_thread_flags_wait(0x40, QuonWaitOptionAny, 5)); }); },
     QuonStatusErrorTimeout},
    {"IsrThreadFlagsWait", Context::Isr,
     [](auto& act) { return act([] { return int32_t(quon_thread_flags_wait(0x40, QuonWaitOptionAny, 0)); }); },
     QuonStatusErrorISR},
};

// Test names and failure messages show the case's name, not its bytes.
[[maybe_unused]] void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

// Parameterised fixture whose parameter is one `StatusCase` row.
class StatusTable : public testing::TestWithParam<StatusCase> {};

} // namespace

// Binds the row's context into a single `act` and hands it to the row. The row decides which call
// goes through it.
TEST_P(StatusTable, ReturnsExpectedStatus) {
    const StatusCase& c = GetParam();
    const Context context = c.context;
    // Captures `context` by value, so the `act` passed to `run` needs nothing from the caller's
    // frame.
    const std::function<int32_t(std::function<int32_t()>)> act = [context](std::function<int32_t()> call) {
        return act_in(context, call);
    };
    EXPECT_EQ(c.run(act), c.expected);
}

// Test names come from each row's `name`, which holds only letters, so gtest accepts it as a
// parameter name.
INSTANTIATE_TEST_SUITE_P(Primitives, StatusTable, testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks lower bounds only. Each measured span must be at least the requested time, and no upper
// limit is tested.
TEST(Primitives, TimeoutsAndDelaysNeverEndEarly) {
    QuonMessageQueue* queue = full_queue();
    uint64_t start = quon_port_get_us();
    // A 10 timeout must take at least 10000 µs of `quon_port_get_us` time before the timeout
    // status comes back.
    EXPECT_EQ(quon_message_queue_put(queue, &value_slot, 10), QuonStatusErrorTimeout);
    EXPECT_GE(quon_port_get_us() - start, 10000u);
    quon_message_queue_free(queue);

    // Twenty 1 ms delays, each checked on its own, so a delay that only sometimes ends early is
    // still likely to show up.
    for(int i = 0; i < 20; i++) {
        start = quon_port_get_us();
        quon_delay_ms(1);
        EXPECT_GE(quon_port_get_us() - start, 1000u);
    }
    // In interrupt context the delay spins instead of sleeping, for the same duration.
    run_in_isr([] {
        // Timed inside the handler itself, so the measured span covers only the interrupt-context
        // delay.
        const uint64_t isr_start = quon_port_get_us();
        quon_delay_ms(2);
        EXPECT_GE(quon_port_get_us() - isr_start, 2000u);
    });
}

// Thread flags: an any-wait and then an all-wait, with bits set from a thread and from interrupt
// context.
TEST(Primitives, ThreadFlagsWaitAllAndAny) {
    // Published by the worker once it runs, so the test knows which thread id to set flags on.
    std::atomic<QuonThreadId> waiter{nullptr};
    std::atomic<uint32_t> any_result{0}, all_result{0}, after{0};
    std::function<int32_t()> body = [&] {
        waiter = quon_thread_get_current_id();
        // Satisfied by the 0x12 set. It returns the whole word, 0x12, and clears only the
        // requested 0x2, leaving 0x10.
        any_result = quon_thread_flags_wait(0x3, QuonWaitOptionAny, QuonWaitForever);
        // Needs both 0x4 and 0x8. After the 0x4 set the word is 0x14, so the thread keeps waiting.
        // The interrupt's 0x8 completes it, the wait returns 0x1C and clears 0xC.
        all_result = quon_thread_flags_wait(0xC, QuonWaitOptionAll, QuonWaitForever);
        after = quon_thread_flags_get();
        return 0;
    };
    QuonThread* thread = runtime_test::start_thread(&body);
    ASSERT_TRUE(runtime_test::wait_for([&] { return waiter.load() != nullptr; }));
    // The set returns the word just after setting: 0x12.
    EXPECT_EQ(quon_thread_flags_set(waiter, 0x2 | 0x10), 0x12u);
    // Gives the worker time to finish its any-wait and start the all-wait before the next bit
    // arrives.
    quon_delay_ms(5);
    quon_thread_flags_set(waiter, 0x4); // only half of the "all" set: the thread keeps waiting
    quon_delay_ms(10);
    EXPECT_EQ(all_result.load(), 0u);
    // Sets the last required bit from interrupt context, which must also wake a blocked thread.
    run_in_isr([&] { quon_thread_flags_set(waiter, 0x8); });
    // After the join the worker has finished, so the atomics below hold their final values.
    quon_thread_join(thread);
    quon_thread_free(thread);
    EXPECT_EQ(any_result.load(), 0x12u);
    EXPECT_EQ(all_result.load(), 0x1Cu);
    // Of everything set (0x2, 0x10, 0x4, 0x8) only 0x10 was never requested by a wait.
    EXPECT_EQ(after.load(), 0x10u); // the requested bits were cleared, the others stay
}

// Capacity 16 bytes and trigger level 4.
TEST(Primitives, StreamBufferCapacityAndTriggerLevel) {
    QuonStreamBuffer* buffer = quon_stream_buffer_alloc(16, 4);
    char data[20] = {};
    // A 20-byte no-wait send is cut to the 16 bytes that fit, and the count accepted is returned.
    EXPECT_EQ(quon_stream_buffer_send(buffer, data, 20, 0), 16u);
    EXPECT_EQ(quon_stream_buffer_spaces_available(buffer), 0u);
    char sink[20];
    // Drains the buffer so the reader phase below starts from empty.
    EXPECT_EQ(quon_stream_buffer_receive(buffer, sink, sizeof(sink), 0), 16u);

    // A blocked reader wakes at the fourth byte, not the first.
    std::atomic<size_t> received{0};
    std::function<int32_t()> reader = [&] {
        char in[16];
        received = quon_stream_buffer_receive(buffer, in, sizeof(in), QuonWaitForever);
        return 0;
    };
    QuonThread* thread = runtime_test::start_thread(&reader);
    // Each round checks the reader is still blocked, then adds one byte. The reader may wake only
    // after the fourth byte reaches the trigger level.
    for(int i = 0; i < 4; i++) {
        quon_delay_ms(10);
        EXPECT_EQ(received.load(), 0u);
        EXPECT_EQ(quon_stream_buffer_send(buffer, data, 1, 0), 1u);
    }
    quon_thread_join(thread);
    quon_thread_free(thread);
    // All four bytes arrive in one receive, not one at a time.
    EXPECT_EQ(received.load(), 4u);
    quon_stream_buffer_free(buffer);
}

// A periodic timer's callback runs on the timer service thread, and freeing the timer blocks until
// a running callback ends.
TEST(Primitives, SoftwareTimersRunOnTheTimerServiceAndFreeWaitsForCallbacks) {
    struct Seen {
        std::atomic<int> calls{0};
        std::atomic<const char*> thread{nullptr};
    } seen;
    // The callback records its thread's name, stays in a 20 ms delay, then counts itself. Free
    // therefore has a callback in progress to wait for.
    QuonTimer* timer = quon_timer_alloc(
        [](void* context) {
            auto* s = static_cast<Seen*>(context);
            s->thread = quon_thread_get_name(quon_thread_get_current_id());
            quon_delay_ms(20); // a slow callback that free must wait for
            s->calls++;
        },
        QuonTimerTypePeriodic, &seen);
    // Period 5, shorter than the 20 ms callback.
    EXPECT_EQ(quon_timer_start(timer, 5), QuonStatusOk);
    // Once the name is set, a callback is inside its delay and has not yet counted itself.
    ASSERT_TRUE(runtime_test::wait_for([&] { return seen.thread.load() != nullptr; }));
    EXPECT_TRUE(quon_timer_is_running(timer));
    // Read while that callback is still mid-delay.
    const int calls_at_free = seen.calls;
    quon_timer_free(timer);
    const int calls_after_free = seen.calls;
    EXPECT_GE(calls_after_free, calls_at_free + 1); // the running callback finished first
    // After free no more callbacks may run, so the count must not move over 30 ms, six periods.
    quon_delay_ms(30);
    EXPECT_EQ(seen.calls.load(), calls_after_free);
    // Callbacks ran on the thread named "TimersSrv", not on the test thread.
    EXPECT_STREQ(seen.thread.load(), "TimersSrv");
}

// Interrupts raised while the dispatcher is busy run afterwards, most urgent first; handlers
// see interrupt context and exclude critical sections.
TEST(Interrupts, PostedHandlersRunByPriorityUnderTheInterruptMarker) {
    // `order` records which handler ran, and `count` how many. `marker_seen` starts true and any
    // handler that does not see interrupt context sets it false.
    struct Log {
        std::atomic<int> count{0};
        char order[4] = {};
        std::atomic<bool> marker_seen{true};
    };
    // Static so the captureless handler can reach it. `count` is reset because a static outlives a
    // single run of the test.
    static Log log;
    log.count = 0;
    // Captureless, so it reaches `log` only through the static and learns which handler it is from
    // `context`.
    auto handler = [](void* context) {
        // Written before the count moves on, so a reader that sees the count sees the entry.
        const int index = log.count.load();
        log.order[index] = *static_cast<const char*>(context);
        log.count.store(index + 1);
        // Both the kernel's interrupt-or-masked flag and the port's in-ISR flag must be set inside
        // the handler.
        if(!quon_kernel_is_irq_or_masked() || !quon_port_in_isr()) log.marker_seen = false;
    };
    // Static so their addresses stay valid when the handlers run, which is after `run_in_isr` has
    // returned.
    static const char low = 'l', mid = 'm', high = 'h';
    run_in_isr([&] {
        // Still inside a handler: these wait for it to finish.
        EXPECT_TRUE(quon_port_isr_post(1, handler, const_cast<char*>(&low)));
        EXPECT_TRUE(quon_port_isr_post(3, handler, const_cast<char*>(&high)));
        EXPECT_TRUE(quon_port_isr_post(2, handler, const_cast<char*>(&mid)));
        // The name and number that `run_in_isr` gives its own handler.
        EXPECT_STREQ(quon_port_isr_current_name(), "TestIsr");
        EXPECT_EQ(quon_port_isr_current_number(), 42u);
    });
    // Polls until all three posted handlers have logged themselves.
    ASSERT_TRUE(runtime_test::wait_for([] { return log.count == 3; }));
    EXPECT_EQ(std::string(log.order, 3), "hml");
    EXPECT_TRUE(log.marker_seen);
    // Once the handlers are done, the thread is no longer in interrupt context and nothing is
    // masked.
    EXPECT_FALSE(quon_kernel_is_irq_or_masked());
    // Outside any handler the current interrupt name reads as null.
    EXPECT_EQ(quon_port_isr_current_name(), nullptr);

    // A critical section keeps handlers out until it ends.
    std::atomic<bool> ran{false};
    // Masks interrupts, so a handler posted now must wait for the exit below.
    QUON_CRITICAL_ENTER();
    EXPECT_TRUE(quon_port_isr_post(
        0, [](void* c) { *static_cast<std::atomic<bool>*>(c) = true; }, &ran));
    quon_delay_ms(10); // spins: interrupts are masked
    EXPECT_FALSE(ran);
    // Unmasking lets the pending handler run, which the poll below then sees.
    QUON_CRITICAL_EXIT();
    EXPECT_TRUE(runtime_test::wait_for([&] { return ran.load(); }));
}

namespace {

// A waiter that takes an object the moment another thread gives it, and frees it at once, must
// never race with the giver still inside its give call. Each round hands a fresh object from a
// giver thread to a taker thread that polls for it, then frees it.
struct HandOffCase {
    // Shown in the test name through `PrintTo` and the instantiation lambda.
    const char* name;
    void* (*alloc_given_away)(); // created in the giver thread, not yet available to the taker
    void (*give)(void* object);
    bool (*take_and_free)(void* object); // false while the object is not available yet
};

[[maybe_unused]] void PrintTo(const HandOffCase& c, std::ostream* os) {
    *os << c.name;
}

// Each row builds an object the taker cannot take yet, gives it one way, and has the taker take
// and free it.
const HandOffCase kHandOffCases[] = {
    {"MutexReleaseThenAcquireAndFreeHeld",
     [] {
         // Held by the giver thread, so the taker's no-wait acquire fails until the giver releases
         // it.
         QuonMutex* mutex = quon_mutex_alloc(QuonMutexTypeNormal);
         EXPECT_EQ(quon_mutex_acquire(mutex, 0), QuonStatusOk);
         return static_cast<void*>(mutex);
     },
     [](void* object) { EXPECT_EQ(quon_mutex_release(static_cast<QuonMutex*>(object)), QuonStatusOk); },
     [](void* object) {
         // Frees the mutex while still holding it, right after winning it from the giver.
         auto* mutex = static_cast<QuonMutex*>(object);
         if(quon_mutex_acquire(mutex, 0) != QuonStatusOk) return false;
         quon_mutex_free(mutex);
         return true;
     }},
    {"SemaphoreReleaseThenAcquireAndFree", [] { return static_cast<void*>(quon_semaphore_alloc(1, 0)); },
     [](void* object) { EXPECT_EQ(quon_semaphore_release(static_cast<QuonSemaphore*>(object)), QuonStatusOk); },
     [](void* object) {
         // Starts at count 0, so the acquire only succeeds after the giver's release.
         auto* semaphore = static_cast<QuonSemaphore*>(object);
         if(quon_semaphore_acquire(semaphore, 0) != QuonStatusOk) return false;
         quon_semaphore_free(semaphore);
         return true;
     }},
    {"MessageQueuePutThenGetAndFree", [] { return static_cast<void*>(quon_message_queue_alloc(1, sizeof(int))); },
     [](void* object) {
         // The value 7 lets the taker confirm it got this round's message.
         const int message = 7;
         EXPECT_EQ(quon_message_queue_put(static_cast<QuonMessageQueue*>(object), &message, 0), QuonStatusOk);
     },
     [](void* object) {
         auto* queue = static_cast<QuonMessageQueue*>(object);
         int message = 0;
         // A no-wait get fails until the giver's put has landed.
         if(quon_message_queue_get(queue, &message, 0) != QuonStatusOk) return false;
         EXPECT_EQ(message, 7);
         quon_message_queue_free(queue);
         return true;
     }},
    {"StreamBufferSendThenReceiveAndFree", [] { return static_cast<void*>(quon_stream_buffer_alloc(4, 1)); },
     [](void* object) {
         // Trigger level 1, so a single byte is enough for the no-wait receive to return it.
         const uint8_t byte = 9;
         EXPECT_EQ(quon_stream_buffer_send(static_cast<QuonStreamBuffer*>(object), &byte, 1, 0), 1u);
     },
     [](void* object) {
         auto* buffer = static_cast<QuonStreamBuffer*>(object);
         uint8_t byte = 0;
         // Anything other than the one byte counts as not yet available, and the taker retries.
         if(quon_stream_buffer_receive(buffer, &byte, 1, 0) != 1) return false;
         EXPECT_EQ(byte, 9);
         quon_stream_buffer_free(buffer);
         return true;
     }},
};

// Parameterised fixture whose parameter is one `HandOffCase` row.
class HandOffTest : public testing::TestWithParam<HandOffCase> {};

} // namespace

// Many rounds of give and immediate free across two threads. Each round must complete, and the
// taker must see every object.
TEST_P(HandOffTest, TakerMayFreeTheObjectAsSoonAsItHasIt) {
    const HandOffCase& c = GetParam();
    // High repetition makes it likely that some free lands while the giver is still inside its
    // give call.
    constexpr int kRounds = 20000;
    // The giver stores the object before giving it, so the taker is already retrying when the give
    // happens.
    std::atomic<void*> slot{nullptr};
    std::atomic<int> taken{0};
    std::atomic<bool> giver_done{false};
    std::function<int32_t()> taker_body = [&] {
        for(int round = 0; round < kRounds; round++) {
            void* object;
            // `giver_done` lets the taker return -1 rather than spin forever if the giver stops
            // early.
            while((object = slot.load()) == nullptr) {
                if(giver_done.load()) return int32_t(-1);
                quon_thread_yield();
            }
            // Retries the no-wait take until the give lands, then frees at once, possibly before
            // the give call has returned.
            while(!c.take_and_free(object)) {}
            // Cleared before `taken` moves on. The giver stores the next object only after seeing
            // `taken`, so this order keeps the new pointer from being wiped.
            slot.store(nullptr);
            taken.fetch_add(1);
        }
        return int32_t(0);
    };
    QuonThread* taker = runtime_test::start_thread(&taker_body, "Taker");
    const int32_t giver_result = run_in_thread(
        [&] {
            for(int round = 0; round < kRounds; round++) {
                void* object = c.alloc_given_away();
                slot.store(object);
                // Called after the object is published, so the give runs while the taker may
                // already be retrying.
                c.give(object);
                // The taker owns the object now; wait until it is done with it.
                while(taken.load() != round + 1) quon_thread_yield();
            }
            return int32_t(0);
        },
        "Giver");
    // Set only once the giver has finished all rounds.
    giver_done.store(true);
    quon_thread_join(taker);
    EXPECT_EQ(giver_result, 0);
    // 0 means the taker completed every round, not the -1 early exit.
    EXPECT_EQ(quon_thread_get_return_code(taker), 0);
    EXPECT_EQ(taken.load(), kRounds);
    quon_thread_free(taker);
}

INSTANTIATE_TEST_SUITE_P(Primitives, HandOffTest, testing::ValuesIn(kHandOffCases),
                         [](const auto& info) { return std::string(info.param.name); });

using PrimitivesDeathTest = testing::Test;

// Each misuse must end the process with the crash status and a matching message.
TEST_F(PrimitivesDeathTest, MisuseIsFatal) {
    // Bit 24 is rejected by a check when setting an event flag.
    EXPECT_EXIT(quon_event_flag_set(quon_event_flag_alloc(), 1U << 24),
                testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    // An initial count of 4 above a maximum of 3 fails a check at creation.
    EXPECT_EXIT(quon_semaphore_alloc(3, 4), testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    // Type 2 is outside the mutex types used here and ends with a fatal-error message.
    EXPECT_EXIT(quon_mutex_alloc(QuonMutexType(2)), testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
                "Fatal Error");
    // Releasing a mutex owned by another thread that has finished ends in an assert with a
    // different message from `quon_check`.
    EXPECT_EXIT(
        {
            QuonMutex* mutex = quon_mutex_alloc(QuonMutexTypeNormal);
            run_in_thread([mutex] { return int32_t(quon_mutex_acquire(mutex, 0)); });
            quon_mutex_release(mutex);
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "FreeRTOS Assert");
    // Creating a queue in interrupt context fails a check, and the message is prefixed with the
    // interrupt's name.
    EXPECT_EXIT(run_in_isr([] { quon_message_queue_alloc(1, 1); }),
                testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "\\[ISR TestIsr\\] quon_check failed");
}
