// The loader with small test applications in the tables of this test program.

#include <loader.h>

#include <cli/cli.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <firmware_applications/firmware_applications.h>
#include <quon_hal_power.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

QUON_TEST_RUNTIME();

namespace {

std::mutex g_mutex;
std::string g_last_context = "<none>";
std::atomic<bool> g_stubborn_release{false};
/// Set from inside the running loop of loop_app: from then on it accepts signal 0.
std::atomic<int> g_loops_running{0};
std::atomic<bool> g_hooks_gate{false};
std::atomic<int> g_hooks_returned{0};

/// An application built on an event loop: it accepts signal 0 through the loop.
int32_t loop_app(void* context) {
    {
        // g_last_context is written here, in the application's thread, and read by the test only
        // after the loader is idle again, so the mutex orders the two threads.
        std::lock_guard<std::mutex> lock(g_mutex);
        // The context is the start argument as loader_start passes it on: the argument test
        // expects "<null>" for an empty string and the text itself otherwise.
        g_last_context = context ? static_cast<const char*>(context) : "<null>";
    }
    QuonEventLoop* loop = quon_event_loop_alloc();
    // The increment is queued on the loop, so it runs only on the loop's first pass, once
    // quon_event_loop_run has begun, and wait_for_app_loop cannot return before that.
    quon_event_loop_pend_callback(
        loop, [](void*) { g_loops_running++; }, nullptr);
    // Returns only once the loop is stopped; in these tests that happens through loader_stop.
    quon_event_loop_run(loop);
    quon_event_loop_free(loop);
    // Decremented only after the loop is freed, so once wait_until_idle has returned, the count is
    // back at 0 before the next start.
    g_loops_running--;
    return 5;
}

/// An application without a signal handler: it ends only on its own.
int32_t stubborn_app(void*) {
    while(!g_stubborn_release) quon_delay_ms(2);
    return 7;
}

// Listed with the insomnia-safe flag, and it returns at once, so the loader reclaims it without
// any stop request.
int32_t quick_app(void*) {
    return 3;
}

// Blocks its hook thread until g_hooks_gate is set, so the start-up test can hold one hook open
// while the other has already returned.
void slow_hook() {
    while(!g_hooks_gate) quon_delay_ms(2);
    g_hooks_returned++;
}

void fast_hook() {
    g_hooks_returned++;
}

} // namespace

extern "C" {
// Each empty table holds one value-initialised entry with a count of 0, because C++ allows no
// zero-length array.
const KorvaneInternalApplication KORVANE_SERVICES[] = {{}};
const size_t KORVANE_SERVICES_COUNT = 0;
// Names are matched exactly against either string: "Kivo" and "kivo" both start loop_app, "KIVO"
// matches neither, and loader_get_application_name reports the first string.
const KorvaneInternalApplication KORVANE_APPS[] = {
    {loop_app, "Kivo", "kivo", 4096, KorvaneInternalApplicationFlagDefault},
    {stubborn_app, "Stubborn", "stubborn", 2048, KorvaneInternalApplicationFlagDefault},
};
const size_t KORVANE_APPS_COUNT = 2;
// A system application, started by name like the others; its insomnia-safe flag keeps the insomnia
// level unchanged while it runs.
const KorvaneInternalApplication KORVANE_SYSTEM_APPS[] = {
    {quick_app, "Quick", "quick", 2048, KorvaneInternalApplicationFlagInsomniaSafe},
};
const size_t KORVANE_SYSTEM_APPS_COUNT = 1;
const KorvaneInternalApplication KORVANE_SETTINGS_APPS[] = {{}};
const size_t KORVANE_SETTINGS_APPS_COUNT = 0;
const KorvaneInternalApplication KORVANE_DEBUG_APPS[] = {{}};
const size_t KORVANE_DEBUG_APPS_COUNT = 0;
// slow_hook comes first, so its thread is started first and is still blocked when fast_hook
// returns.
const KorvaneInternalOnStartHook KORVANE_ON_SYSTEM_START[] = {slow_hook, fast_hook};
const size_t KORVANE_ON_SYSTEM_START_COUNT = 2;
const KorvaneInternalCommandApplication KORVANE_CLI_COMMANDS[] = {{}};
const size_t KORVANE_CLI_COMMANDS_COUNT = 0;
// An empty name makes loader_srv skip the autorun start.
const char* const KORVANE_AUTORUN_APP_NAME = "";
}

namespace {

// The service thread is started once per program, so every test talks to the same loader and sees
// the state earlier tests left.
std::once_flag g_loader_started;

void start_loader_service() {
    std::call_once(g_loader_started, [] {
        QuonThread* thread = quon_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr);
        quon_thread_start(thread);
    });
}

class LoaderTest : public ::testing::Test {
protected:
    // Each test gets a new fixture, so events_ starts empty.
    void SetUp() override {
        start_loader_service();
        // The gate is opened before the first request, so the hooks can finish and the loader can
        // serve requests even when a fixture test runs first.
        g_hooks_gate = true;
        loader_ = static_cast<Loader*>(quon_record_open(RECORD_LOADER));
        // Subscribing before any request records every event this test causes, and none from
        // earlier tests.
        subscription_ = quon_pubsub_subscribe(loader_get_pubsub(loader_), on_event, this);
        g_stubborn_release = false;
    }

    void TearDown() override {
        // Unsubscribing before the fixture is destroyed keeps on_event from touching a dead
        // object.
        quon_pubsub_unsubscribe(loader_get_pubsub(loader_), subscription_);
        quon_record_close(RECORD_LOADER);
    }

    // Runs in whichever thread publishes the event, not the test's, which is why events_ is
    // guarded by events_mutex_.
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<LoaderTest*>(context);
        std::lock_guard<std::mutex> lock(self->events_mutex_);
        self->events_.push_back(static_cast<const LoaderEvent*>(message)->type);
    }

    // Returns a copy, so callers can iterate without holding the lock while on_event keeps
    // appending.
    std::vector<LoaderEventType> events() {
        std::lock_guard<std::mutex> lock(events_mutex_);
        return events_;
    }

    // Counts every Stopped event seen so far. For example, after the second stop in the start test
    // it needs 2, because the first run's event is still in the list.
    bool wait_for_stopped_events(size_t count) {
        const uint32_t start = quon_get_tick();
        // Unsigned subtraction gives the right elapsed time even if the tick counter wraps around.
        while(quon_get_tick() - start < 3000) {
            size_t stopped = 0;
            for(LoaderEventType type : events()) stopped += type == LoaderEventTypeApplicationStopped;
            if(stopped >= count) return true;
            quon_delay_ms(2);
        }
        return false;
    }

    /// Waits until the started event-loop application runs its loop (and so accepts signal 0).
    static bool wait_for_app_loop() {
        const uint32_t start = quon_get_tick();
        while(g_loops_running.load() == 0) {
            if(quon_get_tick() - start > 3000) return false;
            quon_delay_ms(1);
        }
        return true;
    }

    /// Waits until the loader is idle again (the application's thread has been reclaimed).
    bool wait_until_idle() {
        const uint32_t start = quon_get_tick();
        // The loader stays locked until the application's thread is reclaimed, which may be after
        // its Stopped event has been published.
        while(loader_is_locked(loader_)) {
            if(quon_get_tick() - start > 3000) return false;
            quon_delay_ms(2);
        }
        return true;
    }

    Loader* loader_ = nullptr;
    QuonPubSubSubscription* subscription_ = nullptr;
    std::mutex events_mutex_;
    std::vector<LoaderEventType> events_;
};

// Must run first in the program: it is the only one that sees the loader start.
TEST(LoaderStartUp, FirstRequestIsAnsweredOnlyAfterBothHooks) {
    // Closing the gate before the service starts keeps slow_hook blocked, and the loader serves
    // nothing until both hooks have returned.
    g_hooks_gate = false;
    start_loader_service();
    Loader* loader = static_cast<Loader*>(quon_record_open(RECORD_LOADER));

    std::atomic<bool> answered{false};
    std::atomic<int> hooks_at_answer{-1};
    // loader_is_locked is answered by the loader thread, so the client stays blocked until the
    // loader serves it and then records how many hooks had returned.
    std::thread client([&] {
        loader_is_locked(loader);
        hooks_at_answer = g_hooks_returned.load();
        answered = true;
    });
    quon_delay_ms(100);
    EXPECT_FALSE(answered) << "the request was served while a start hook was still running";
    // Exactly one hook has returned: fast_hook ran while slow_hook was still blocked on the gate.
    EXPECT_EQ(g_hooks_returned.load(), 1) << "the hooks run in parallel";

    g_hooks_gate = true;
    client.join();
    EXPECT_EQ(hooks_at_answer.load(), 2);
    quon_record_close(RECORD_LOADER);
}

TEST_F(LoaderTest, StartsByNameOrIdAndRefusesWhileBusy) {
    const uint16_t insomnia = quon_hal_power_insomnia_level();
    QuonString* text = quon_string_alloc();
    ASSERT_EQ(loader_start(loader_, "kivo", nullptr, text), LoaderStatusOk);
    EXPECT_STREQ(quon_string_get_cstr(text), "App started");
    // An application without the insomnia-safe flag raises the insomnia level by one while it
    // runs.
    EXPECT_EQ(quon_hal_power_insomnia_level(), insomnia + 1);

    QuonString* name = quon_string_alloc();
    EXPECT_TRUE(loader_get_application_name(loader_, name));
    EXPECT_STREQ(quon_string_get_cstr(name), "Kivo");

    // The refusal names the running application and leaves it untouched, which the next lines
    // check.
    EXPECT_EQ(loader_start(loader_, "Quick", nullptr, text), LoaderStatusErrorAppStarted);
    EXPECT_STREQ(quon_string_get_cstr(text), "Loader is locked, please close the \"Kivo\" first");
    EXPECT_EQ(loader_start(loader_, "Kivo", nullptr, nullptr), LoaderStatusErrorAppStarted);
    EXPECT_TRUE(loader_get_application_name(loader_, name)) << "the running application was touched";

    // loop_app accepts signal 0 only once its loop runs, so stopping before that point could fail.
    ASSERT_TRUE(wait_for_app_loop());
    EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
    ASSERT_TRUE(wait_for_stopped_events(1));
    EXPECT_TRUE(wait_until_idle());
    EXPECT_EQ(quon_hal_power_insomnia_level(), insomnia);
    EXPECT_FALSE(loader_get_application_name(loader_, name));

    ASSERT_EQ(loader_start(loader_, "Kivo", nullptr, nullptr), LoaderStatusOk);
    ASSERT_TRUE(wait_for_app_loop());
    EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
    ASSERT_TRUE(wait_for_stopped_events(2));

    // Only the two successful starts publish events; the refused starts publish none.
    const std::vector<LoaderEventType> expected = {
        LoaderEventTypeApplicationBeforeLoad, LoaderEventTypeApplicationStopped, LoaderEventTypeApplicationBeforeLoad,
        LoaderEventTypeApplicationStopped};
    EXPECT_EQ(events(), expected);
    quon_string_free(name);
    quon_string_free(text);
}

TEST_F(LoaderTest, UnknownNamesAreCaseSensitive) {
    QuonString* text = quon_string_alloc();
    EXPECT_EQ(loader_start(loader_, "KIVO", nullptr, text), LoaderStatusErrorUnknownApp);
    EXPECT_STREQ(quon_string_get_cstr(text), "Application \"KIVO\" not found");
    EXPECT_EQ(loader_start(loader_, "nothing", nullptr, nullptr), LoaderStatusErrorUnknownApp);
    EXPECT_FALSE(loader_is_locked(loader_));
    EXPECT_TRUE(events().empty());
    quon_string_free(text);
}

TEST_F(LoaderTest, StartArgumentBecomesTheContextOnlyWhenNotEmpty) {
    // "" must reach the application as a null context, and "hello world" as itself.
    for(const char* args : {"", "hello world"}) {
        ASSERT_EQ(loader_start(loader_, "Kivo", args, nullptr), LoaderStatusOk);
        ASSERT_TRUE(wait_for_app_loop());
        EXPECT_EQ(loader_stop(loader_), LoaderStatusOk);
        ASSERT_TRUE(wait_until_idle());
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_last_context, args[0] ? args : "<null>");
    }
}

TEST_F(LoaderTest, StopWithoutAppOrWithoutSignalSupport) {
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorAppNotRunning);

    const uint16_t insomnia = quon_hal_power_insomnia_level();
    ASSERT_EQ(loader_start(loader_, "stubborn", nullptr, nullptr), LoaderStatusOk);
    // stubborn_app has no signal handler, so the stop is refused with ErrorInternal and the
    // application keeps running.
    EXPECT_EQ(loader_stop(loader_), LoaderStatusErrorInternal);
    EXPECT_TRUE(loader_is_locked(loader_));
    g_stubborn_release = true; // it ends by itself and is reclaimed the same way
    ASSERT_TRUE(wait_for_stopped_events(1));
    EXPECT_TRUE(wait_until_idle());
    EXPECT_EQ(quon_hal_power_insomnia_level(), insomnia);
}

TEST_F(LoaderTest, InsomniaSafeApplicationLeavesSleepAllowedAndEndsByItself) {
    const uint16_t insomnia = quon_hal_power_insomnia_level();
    ASSERT_EQ(loader_start(loader_, "Quick", nullptr, nullptr), LoaderStatusOk);
    // Quick has the insomnia-safe flag, so the level does not rise even while it runs.
    EXPECT_EQ(quon_hal_power_insomnia_level(), insomnia);
    ASSERT_TRUE(wait_for_stopped_events(1));
    EXPECT_TRUE(wait_until_idle());
    EXPECT_EQ(quon_hal_power_insomnia_level(), insomnia);
}

// Runs one loader shell command in a quon thread whose stdio is one side of a 1024-byte pipe, then
// returns everything the other side received.
std::string run_loader_command(const char* arguments) {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    run_in_quon_thread([&] {
        pipe_install_as_stdio(pipe.alices_side);
        QuonString* args = quon_string_alloc_set_str(arguments);
        loader_cli_command(pipe.alices_side, args, nullptr);
        quon_string_free(args);
        // Output is flushed into the pipe before the callbacks are cleared, so it is all available
        // once the thread returns.
        quon_thread_stdout_flush();
        quon_thread_set_stdout_callback(nullptr, nullptr);
        quon_thread_set_stdin_callback(nullptr, nullptr);
    });
    std::string out(pipe_bytes_available(pipe.bobs_side), '\0');
    pipe_receive(pipe.bobs_side, out.data(), out.size());
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
    return out;
}

TEST_F(LoaderTest, ShellCommand) {
    const std::string usage =
        "Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n\topen <Application Name:string>\t - Open application by "
        "name\r\n\tkill\t - Kill the current application\r\n";
    // An empty command and an unknown subcommand both print the usage text.
    EXPECT_EQ(run_loader_command(""), usage);
    EXPECT_EQ(run_loader_command("launch Kivo"), usage);
    EXPECT_EQ(run_loader_command("kill"), "No app running\r\n");
    // "open" with a name queues the request at the desktop (the system tests follow it there).
    EXPECT_EQ(run_loader_command("open"), "No application provided\r\n");
    ASSERT_EQ(loader_start(loader_, "Kivo", nullptr, nullptr), LoaderStatusOk);
    ASSERT_TRUE(LoaderTest::wait_for_app_loop());
    EXPECT_EQ(run_loader_command("kill"), "App stopped successfully\r\n");
    ASSERT_TRUE(wait_until_idle());
    ASSERT_EQ(loader_start(loader_, "stubborn", nullptr, nullptr), LoaderStatusOk);
    // The ErrorInternal refusal of a handler-less application reaches the shell as this message.
    EXPECT_EQ(run_loader_command("kill"), "Failed to stop: update app to support signals\r\n");
    g_stubborn_release = true;
    // Releasing stubborn_app and waiting for idle leaves the loader free for the next test.
    EXPECT_TRUE(wait_until_idle());
}

} // namespace
