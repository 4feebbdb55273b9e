// The toolkit's hooks on the core runtime: priorities, log routing, the global lock, threads
// and synchronisation objects.

#include <gui_addons/gui_port.h>

#include <core/kernel.h>
#include <quon_test/log_capture.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <atomic>

QUON_TEST_RUNTIME();

namespace {

// The hooks filled by gui_port_hooks_init are handed to ui_init, so the toolkit's logging, locking
// and threads run on the core runtime. ui_deinit undoes this after each test.
class GuiPort : public ::testing::Test {
protected:
    void SetUp() override {
        ui_hooks_t hooks;
        gui_port_hooks_init(&hooks);
        ui_init(&hooks);
    }
    void TearDown() override { ui_deinit(); }
};

// A plain test without the fixture, so the two mapping functions are called without ui_init.
TEST(GuiPortMapping, PrioritiesAndLogLevels) {
    const struct {
        ui_thread_prio_t toolkit;
        QuonThreadPriority system;
    } priorities[] = {
        {UI_THREAD_PRIO_LOWEST, QuonThreadPriorityLowest}, // 14
        {UI_THREAD_PRIO_LOW, QuonThreadPriorityLow},       {UI_THREAD_PRIO_NORMAL, QuonThreadPriorityNormal},
        {UI_THREAD_PRIO_HIGH, QuonThreadPriorityHigh},     {UI_THREAD_PRIO_HIGHEST, QuonThreadPriorityHighest}, // 18
    };
    // Each toolkit priority maps to the system priority of the same rank.
    for(const auto& p : priorities) EXPECT_EQ(gui_port_thread_priority(p.toolkit), p.system) << p.toolkit;

    const struct {
        ui_log_level_t toolkit;
        QuonLogLevel system;
    } levels[] = {
        {UI_LOG_INFO, QuonLogLevelInfo},
        {UI_LOG_WARN, QuonLogLevelWarn},
        {UI_LOG_ERROR, QuonLogLevelError},
        {UI_LOG_TRACE, QuonLogLevelDebug},
    };
    // The toolkit's trace level has no system counterpart of its own and maps to Debug.
    for(const auto& l : levels) EXPECT_EQ(gui_port_log_level(l.toolkit), l.system) << l.toolkit;
}

TEST_F(GuiPort, LogLinesGoToTheGuiTagWithoutTheirNewline) {
    quon_log_set_level(QuonLogLevelDebug);
    quon_test::LogCapture log;
    log.start();
    ui_log(UI_LOG_WARN, "fs: no driver for drive %c", 'Q');
    ui_log(UI_LOG_TRACE, "refresh %d", 3);
    log.stop();
    quon_log_set_level(QuonLogLevelInfo);
    const std::string text = log.take();
    EXPECT_NE(text.find("[W][Gui] \033[0mfs: no driver for drive Q\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[D][Gui] \033[0mrefresh 3\r\n"), std::string::npos) << text;
    // No "\n" sits directly before a "\r\n", so no line is ended twice.
    EXPECT_EQ(text.find("\n\r\n"), std::string::npos) << text;
}

TEST_F(GuiPort, GlobalLockIsNotRecursiveAndWaitsForItsOwner) {
    ui_lock();
    std::atomic<int> result{-1};
    // The main thread holds the global lock, so this thread's 20 ms attempt has to fail, leaving
    // `result` at 0.
    runtime_test::run_in_thread([&] {
        result = ui_lock_timeout(20) ? 1 : 0;
        return int32_t(0);
    });
    EXPECT_EQ(result.load(), 0);
    ui_unlock();
    // After the unlock the same attempt succeeds, and it releases the lock again so TearDown
    // starts unlocked.
    runtime_test::run_in_thread([&] {
        result = ui_lock_timeout(20) ? 1 : 0;
        if(result) ui_unlock();
        return int32_t(0);
    });
    EXPECT_EQ(result.load(), 1);
}

// Shared between the test and the probe thread. -1 and false mean the thread has not reached those
// steps yet.
struct ThreadProbe {
    std::atomic<int> priority{-1};
    std::atomic<bool> done{false};
    ui_sync_t* sync = nullptr;
};

TEST_F(GuiPort, ThreadsRunAtTheirMappedPriorityAndSyncObjectsKeepOneSignal) {
    ThreadProbe probe;
    probe.sync = ui_sync_create();
    ASSERT_NE(probe.sync, nullptr);

    // A signal with nobody waiting stays pending: the next wait returns at once.
    ui_sync_signal(probe.sync);
    // This wait would block forever if the earlier signal had been lost.
    ui_sync_wait(probe.sync);

    // A thread waits without a pending signal until the test signals it.
    ASSERT_NE(ui_thread_create(
                  "GuiPortProbe", UI_THREAD_PRIO_HIGH, 2048,
                  [](void* arg) {
                      auto* p = static_cast<ThreadProbe*>(arg);
                      p->priority = quon_thread_get_current_priority();
                      ui_sync_wait(p->sync);
                      p->done = true;
                  },
                  &probe),
              nullptr);
    // Waits for the thread to record its priority, which proves it has started.
    ASSERT_TRUE(runtime_test::wait_for([&] { return probe.priority.load() >= 0; }));
    EXPECT_EQ(probe.priority.load(), QuonThreadPriorityHigh);
    // 20 ms is time enough for the thread to finish had its wait not blocked, so `done` still
    // being false shows it is waiting.
    quon_delay_ms(20);
    EXPECT_FALSE(probe.done.load());
    ui_sync_signal(probe.sync);
    EXPECT_TRUE(runtime_test::wait_for([&] { return probe.done.load(); }));

    // Mutexes of the port are plain locks.
    ui_mutex_t* mutex = ui_mutex_create();
    ui_mutex_lock(mutex);
    ui_mutex_unlock(mutex);
    ui_mutex_delete(mutex);
    // The sync object is deleted only after the thread has finished waiting on it.
    ui_sync_delete(probe.sync);
}

} // namespace
