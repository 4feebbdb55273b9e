// Threads: state machine and reaper, join, app ids, standard output buffering and input,
// thread list snapshots with CPU load, stack figures, fatal misuse.

#include <quon_test/runtime.h>

#include <core/event_flag.h>
#include <core/thread_list.h>

#include <gtest/gtest.h>

#include <core/log.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

using runtime_test::run_in_thread;
using runtime_test::start_thread;
using runtime_test::wait_for;

namespace {

// One state change as seen by the state callback.
struct Transition {
    QuonThreadState state;
    std::string where; // name of the thread the callback ran in
};

// The callback runs in three different threads (the starter, the worker, the reaper), so the list
// is guarded by a mutex.
struct Transitions {
    std::mutex mutex;
    std::vector<Transition> seen;

    static void callback(QuonThread*, QuonThreadState state, void* context) {
        auto* self = static_cast<Transitions*>(context);
        // quon_thread_get_name returns null in an interrupt or for a null id, hence the "?"
        // fallback.
        const char* where = quon_thread_get_name(quon_thread_get_current_id());
        std::lock_guard lock(self->mutex);
        self->seen.push_back({state, where ? where : "?"});
    }
};

} // namespace

TEST(Thread, StatesRunInTheirThreadsAndJoinReturnsOnlyWhenStopped) {
    QuonEventFlag* release = quon_event_flag_alloc();
    Transitions transitions;
    // The body blocks on bit 1 of the flag, so the test can observe Running before letting the
    // thread finish; 42 is checked as the return code.
    std::function<int32_t()> body = [release] {
        quon_event_flag_wait(release, 1, QuonWaitOptionAny, QuonWaitForever);
        return 42;
    };
    // alloc_ex takes a plain function pointer; the captureless lambda forwards to the
    // std::function passed as context.
    QuonThread* thread = quon_thread_alloc_ex(
        "Worker", 4096, [](void* c) { return (*static_cast<std::function<int32_t()>*>(c))(); }, &body);
    // The state callback and context can only be set while the thread is Stopped, so before start.
    quon_thread_set_state_callback(thread, Transitions::callback);
    quon_thread_set_state_context(thread, &transitions);
    quon_thread_start(thread);
    // Running is set by thread_body inside the new task, so it can only be polled for.
    ASSERT_TRUE(wait_for([thread] { return quon_thread_get_state(thread) == QuonThreadStateRunning; }));
    EXPECT_STREQ(quon_thread_get_name(quon_thread_get_id(thread)), "Worker");

    quon_event_flag_set(release, 1);
    EXPECT_TRUE(quon_thread_join(thread));
    EXPECT_EQ(quon_thread_get_state(thread), QuonThreadStateStopped);
    EXPECT_EQ(quon_thread_get_return_code(thread), 42);

    std::lock_guard lock(transitions.mutex);
    // Exactly four transitions: quon_thread_start sets Starting in the caller, thread_body sets
    // Running and Stopping in the worker, and the reaper sets Stopped.
    ASSERT_EQ(transitions.seen.size(), 4u);
    const char* self = quon_thread_get_name(quon_thread_get_current_id());
    EXPECT_EQ(transitions.seen[0].state, QuonThreadStateStarting);
    EXPECT_EQ(transitions.seen[0].where, self);
    EXPECT_EQ(transitions.seen[1].state, QuonThreadStateRunning);
    EXPECT_EQ(transitions.seen[1].where, "Worker");
    EXPECT_EQ(transitions.seen[2].state, QuonThreadStateStopping);
    EXPECT_EQ(transitions.seen[2].where, "Worker");
    EXPECT_EQ(transitions.seen[3].state, QuonThreadStateStopped);
    EXPECT_NE(transitions.seen[3].where, "Worker"); // the reaper's

    // A stopped thread can be started again.
    transitions.seen.clear();
    // The lock_guard above still owns the mutex; it is released by hand so the second run's
    // callbacks can record, and relocked below so the guard's unlock at scope end stays balanced.
    transitions.mutex.unlock();
    // Set again before restarting, so the second run's wait is satisfied without further action
    // from the test.
    quon_event_flag_set(release, 1);
    // Restart is allowed because the reaper deleted the old task before marking the thread
    // Stopped.
    quon_thread_start(thread);
    EXPECT_TRUE(quon_thread_join(thread));
    transitions.mutex.lock();
    EXPECT_EQ(transitions.seen.size(), 4u);
    quon_thread_free(thread);
    quon_event_flag_free(release);
}

TEST(Thread, AppIdIsInheritedFromTheCreatingThread) {
    // The test program's own thread is not a QuonThread.
    QuonThread* orphan = quon_thread_alloc();
    // A thread built by a non-QuonThread while the kernel runs gets "unknown"; its id is no live
    // task, so the lookup falls back to the QuonThread itself.
    EXPECT_STREQ(quon_thread_get_appid(quon_thread_get_id(orphan)), "unknown");
    quon_thread_free(orphan);
    // No QuonThread stands behind the current id, so the appid falls back to "system".
    EXPECT_STREQ(quon_thread_get_appid(quon_thread_get_current_id()), "system");

    std::string inherited;
    QuonThread* parent = quon_thread_alloc_ex(
        "Parent", 4096,
        [](void* c) {
            // Allocated inside Parent, so construct copies Parent's appid into the child.
            QuonThread* child = quon_thread_alloc();
            *static_cast<std::string*>(c) = quon_thread_get_appid(quon_thread_get_id(child));
            quon_thread_free(child);
            return 0;
        },
        &inherited);
    // The appid can only be set while the thread is Stopped.
    quon_thread_set_appid(parent, "kivo");
    quon_thread_start(parent);
    quon_thread_join(parent);
    quon_thread_free(parent);
    EXPECT_EQ(inherited, "kivo");
}

namespace {

// Keeps each chunk the stdout callback hands over as a separate string, so tests can check how
// output is split.
struct Writes {
    std::vector<std::string> chunks;
    static void callback(const char* data, size_t size, void* context) {
        static_cast<Writes*>(context)->chunks.emplace_back(data, size);
    }
};

} // namespace

TEST(ThreadStdio, OutputIsLineBufferedAndWholeLinesGoOutInOnePiece) {
    Writes writes;
    std::vector<std::string> after_partial, after_newline;
    run_in_thread([&] {
        // Set from inside the thread, since the callback is installed for the current thread.
        quon_thread_set_stdout_callback(Writes::callback, &writes);
        quon_thread_stdout_write("abc", 3);
        // Still empty: "abc" has no newline yet.
        after_partial = writes.chunks;
        quon_thread_stdout_write("\n", 1);
        // The newline completes the buffered "abc", which goes out as the single chunk "abc\n".
        after_newline = writes.chunks;
        quon_thread_stdout_write("de", 2);
        // As the final check shows, the pending "de" goes out on its own, then "fg\nhi\n" is
        // delivered whole.
        quon_thread_stdout_write("fg\nhi\n", 6);
        // thread_body flushes standard output before Stopping, which delivers "7-x" when the
        // thread ends.
        quon_printf("%d-%s", 7, "x"); // pending until the thread ends
        return 0;
    });
    EXPECT_TRUE(after_partial.empty());
    EXPECT_EQ(after_newline, std::vector<std::string>({"abc\n"}));
    EXPECT_EQ(writes.chunks, std::vector<std::string>({"abc\n", "de", "fg\nhi\n", "7-x"}));
}

TEST(ThreadStdio, LibcStandardOutputIsRoutedToTheThread) {
    // Sends libc's printf and puts output through the current thread's stdout callback.
    quon_thread_stdio_route();
    Writes writes;
    run_in_thread([&] {
        quon_thread_set_stdout_callback(Writes::callback, &writes);
        printf("n=%d", 5);
        puts("!");
        return 0;
    });
    // puts writes the text and its newline separately; the newline completes the line.
    EXPECT_EQ(writes.chunks, std::vector<std::string>({"n=5!\n"}));
}

TEST(ThreadStdio, InputServesUnreadBytesBeforeTheCallback) {
    std::string got;
    size_t count = 0;
    run_in_thread([&] {
        quon_thread_set_stdin_callback(
            [](char* buffer, size_t size, QuonWait, void*) {
                // Hands out at most 3 bytes of "xyz" per call.
                const size_t n = size < 3 ? size : 3;
                memcpy(buffer, "xyz", n);
                return n;
            },
            nullptr);
        quon_thread_stdin_unread("ab", 2);
        char buffer[8] = {};
        // Of the 4 bytes asked for, the unread "ab" comes first; the callback is then asked for
        // the remaining 2 and gives "xy", so the read returns "abxy" and 4.
        count = quon_thread_stdin_read(buffer, 4, 0);
        got.assign(buffer, count);
        return 0;
    });
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(got, "abxy");
}

TEST(ThreadList, SecondSnapshotShowsTheLoadOfABusyThread) {
    std::atomic<bool> stop{false};
    std::function<int32_t()> busy = [&] {
        // Spins without blocking so the thread builds up CPU time between snapshots.
        while(!stop) {}
        return 0;
    };
    QuonThread* thread = start_thread(&busy, "Busy");
    ASSERT_TRUE(wait_for([thread] { return quon_thread_get_state(thread) == QuonThreadStateRunning; }));
    quon_delay_ms(5);
    QuonThreadList* list = quon_thread_list_alloc();
    ASSERT_TRUE(quon_thread_enumerate(list));
    for(size_t i = 0; i < quon_thread_list_size(list); i++) {
        // The first snapshot has no earlier one to measure against, so every load reads 0.
        EXPECT_EQ(quon_thread_list_get_at(list, i)->cpu, 0.0f);
    }
    quon_delay_ms(100);
    // 5 ms spent in interrupt context must show in the list's interrupt figure rather than in a
    // thread's load.
    runtime_test::run_in_isr([] { quon_delay_us(5000); }); // interrupt time shows separately
    ASSERT_TRUE(quon_thread_enumerate(list));
    EXPECT_GT(quon_thread_list_get_isr_time(list), 0.0f);
    EXPECT_LT(quon_thread_list_get_isr_time(list), 1.0f);

    // Returns the existing row for this thread from the snapshot.
    QuonThreadListItem* busy_item = quon_thread_list_get_or_insert(list, quon_thread_get_id(thread));
    EXPECT_STREQ(busy_item->name, "Busy");
    EXPECT_GT(busy_item->cpu, 0.0f);
    EXPECT_STREQ(busy_item->state, "Ready");
    // The stack already in use leaves some, but not all, of the configured size free.
    EXPECT_GT(busy_item->stack_min_free, 0u);
    EXPECT_LT(busy_item->stack_min_free, busy_item->stack_size);

    bool saw_idle = false, saw_timers = false;
    for(size_t i = 0; i < quon_thread_list_size(list); i++) {
        QuonThreadListItem* item = quon_thread_list_get_at(list, i);
        // The idle task and the timer service are system tasks; the timer service sits blocked
        // waiting for work.
        if(strcmp(item->name, "(-_-)") == 0) {
            saw_idle = true;
            EXPECT_STREQ(item->app_id, "system");
            EXPECT_EQ(item->priority, QuonThreadPriorityIdle);
        }
        if(strcmp(item->name, "TimersSrv") == 0) {
            saw_timers = true;
            EXPECT_STREQ(item->app_id, "system");
            EXPECT_EQ(item->priority, 2);
            EXPECT_STREQ(item->state, "Blocked");
        }
    }
    EXPECT_TRUE(saw_idle);
    EXPECT_TRUE(saw_timers);

    // A snapshot's row keeps its texts after its thread is freed ("top" prints after the
    // snapshot, while commands end and free their threads).
    const size_t size_with_busy = quon_thread_list_size(list);
    const std::string app_id = quon_thread_get_appid(quon_thread_get_id(thread));
    ASSERT_TRUE(quon_thread_enumerate(list));
    stop = true;
    quon_thread_join(thread);
    quon_thread_free(thread);
    // busy_item, obtained before the last enumerate, still reads the texts after its thread was
    // freed, so rows keep their own copies and their addresses across enumerates.
    EXPECT_STREQ(busy_item->name, "Busy");
    EXPECT_EQ(busy_item->app_id, app_id);

    // Gone from the next snapshot once the thread has ended.
    quon_delay_ms(2); // a new snapshot tick
    ASSERT_TRUE(quon_thread_enumerate(list));
    EXPECT_EQ(quon_thread_list_size(list), size_with_busy - 1);
    quon_thread_list_free(list);
}

/// Records everything logged while it lives.
class LogRecorder {
public:
    // Registers itself as the log context; the destructor removes the same pair, so a recorder
    // must not be copied or moved. The mutex is needed because log lines can come from any thread.
    LogRecorder() { quon_log_add_handler({record, this}); }
    ~LogRecorder() { quon_log_remove_handler({record, this}); }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    static void record(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<LogRecorder*>(context);
        std::lock_guard lock(self->mutex_);
        self->text_.append(reinterpret_cast<const char*>(data), size);
    }
    std::mutex mutex_;
    std::string text_;
};

TEST(ThreadList, StackFiguresAreThoseOfTheConfiguredStack) {
    LogRecorder log;
    std::atomic<bool> stop{false};
    std::atomic<uintptr_t> light_frame{0};
    std::atomic<bool> heavy_ready{false};
    std::function<int32_t()> light = [&] {
        // The address of this local shows where the thread's frame actually lies.
        volatile char marker = 1;
        light_frame = reinterpret_cast<uintptr_t>(&marker);
        while(!stop) quon_delay_ms(1);
        // Returning the volatile marker keeps the variable in use.
        return int32_t(marker);
    };
    // Uses far more than its configured 4096 bytes: the host stack holds it, the device's would not.
    std::function<int32_t()> heavy = [&] {
        // 32 KiB touched every 64 bytes grows the used stack far past the 4096 configured.
        volatile char buffer[32 * 1024];
        for(size_t i = 0; i < sizeof(buffer); i += 64) buffer[i] = 1;
        heavy_ready = true;
        while(!stop) quon_delay_ms(1);
        return int32_t(buffer[0]);
    };
    QuonThread* light_thread = start_thread(&light, "Light", 16384);
    QuonThread* heavy_thread = start_thread(&heavy, "Heavy", 4096);
    ASSERT_TRUE(wait_for([&] { return light_frame != 0 && heavy_ready; }));

    QuonThreadList* list = quon_thread_list_alloc();
    ASSERT_TRUE(quon_thread_enumerate(list));
    // A second snapshot 2 ms later, so the figures come from a fresh tick.
    quon_delay_ms(2);
    ASSERT_TRUE(quon_thread_enumerate(list));
    const QuonThreadListItem* light_item = quon_thread_list_get_or_insert(list, quon_thread_get_id(light_thread));
    const QuonThreadListItem* heavy_item = quon_thread_list_get_or_insert(list, quon_thread_get_id(heavy_thread));
    EXPECT_EQ(light_item->stack_size, 16384u);
    EXPECT_GT(light_item->stack_min_free, 0u);
    EXPECT_LT(light_item->stack_min_free, 16384u);
    // The thread's own frame lies in the stack the list shows (addresses cut to 32 bits).
    EXPECT_LT(uint32_t(light_frame.load()) - light_item->stack_address, light_item->stack_size);
    EXPECT_EQ(heavy_item->stack_size, 4096u);
    // Heavy has used more than its configured stack, which leaves no space counted as free.
    EXPECT_EQ(heavy_item->stack_min_free, 0u);
    // Host threads that are not tasks of the firmware (this test's own, the reaper) stay out.
    for(size_t i = 0; i < quon_thread_list_size(list); i++) {
        const QuonThreadListItem* item = quon_thread_list_get_at(list, i);
        EXPECT_NE(item->thread, quon_thread_get_current_id());
        for(const char* host : {"main", "host"}) EXPECT_STRNE(item->name, host);
    }
    quon_thread_list_free(list);

    stop = true;
    for(QuonThread* thread : {light_thread, heavy_thread}) {
        quon_thread_join(thread);
        quon_thread_free(thread);
    }
    // Over budget in two snapshots and at its end, but warned about once.
    const std::string text = log.text();
    const std::regex warning("Heavy used (\\d+) bytes of stack, more than its 4096: it would overflow on the device");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), warning), std::sregex_iterator()), 1)
        << text;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, warning));
    // The reported use covers at least the 32 KiB buffer.
    EXPECT_GE(std::stoul(match[1]), 32u * 1024u);
    // Light stays within its 16384 bytes and is never warned about.
    EXPECT_EQ(text.find("Light used"), std::string::npos) << text;
}

TEST(ThreadList, AThreadStartedAgainAndAgainIsWarnedAboutOnce) {
    LogRecorder log;
    // Three runs under one name, each overrunning its 2048 bytes with a 16 KiB buffer; the warning
    // is keyed by name, so only the first is logged.
    for(int run = 0; run < 3; run++) {
        run_in_thread(
            [] {
                volatile char buffer[16 * 1024];
                for(size_t i = 0; i < sizeof(buffer); i += 64) buffer[i] = 1;
                return int32_t(buffer[0]);
            },
            "Command", 2048);
    }
    const std::string text = log.text();
    size_t warnings = 0;
    // Counts occurrences, resuming one character after each hit.
    for(size_t at = text.find("Command used "); at != std::string::npos; at = text.find("Command used ", at + 1))
        warnings++;
    EXPECT_EQ(warnings, 1u) << text;
}

using ThreadDeathTest = testing::Test;

TEST_F(ThreadDeathTest, MisuseIsFatal) {
    QuonThread* thread = quon_thread_alloc();
    // 262140 is 65535 words of 4 bytes, the largest size allowed; 262144 is over it and 1022 is
    // not a multiple of 4.
    quon_thread_set_stack_size(thread, 262140);
    EXPECT_EXIT(quon_thread_set_stack_size(thread, 262144), testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
                "quon_check failed");
    EXPECT_EXIT(quon_thread_set_stack_size(thread, 1022), testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
                "quon_check failed");
    // 32 is above QuonThreadPriorityIsr, the highest accepted priority.
    EXPECT_EXIT(quon_thread_set_priority(thread, QuonThreadPriority(32)),
                testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    // Only local storage index 0 is accepted; slot 1 is where thread.cpp keeps each task's
    // QuonThread.
    EXPECT_EXIT(quon_thread_local_storage_pointer_get(quon_thread_get_current_id(), 1),
                testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    // thread_body crashes when a service thread's callback returns; the loop keeps the child alive
    // until that happens.
    EXPECT_EXIT(
        {
            QuonThread* service = quon_thread_alloc_service(
                "Svc", 2048, [](void*) { return int32_t(0); }, nullptr);
            quon_thread_start(service);
            while(true) quon_delay_ms(100); // the service's crash ends the program
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "\\[Svc\\] Service threads MUST NOT return");
    // A thread joining itself fails quon_check.
    EXPECT_EXIT(run_in_thread([] {
                    quon_thread_join(quon_thread_get_current());
                    return 0;
                }),
                testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    // The fatal calls ran in death-test children, so this thread was never started, is still
    // Stopped and can be freed.
    quon_thread_free(thread);
}
