// The focus timer engine on the real core runtime: its own thread and event loop, requests as
// messages. Runs count with a short period (the engine's test allocation) so whole intervals
// take milliseconds; nothing here measures time, only what the engine reports and in which order.

#include "../helpers/kivo_timer_i.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/port/quon_port.h>
#include <quon_test/log_capture.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

QUON_TEST_RUNTIME();

namespace {

constexpr uint32_t kTestPeriodMs = 2;

std::string describe(const KivoTimerEvent& e) {
    switch(e.type) {
    case KivoTimerEventTypeTick:
        return "tick " + std::to_string(e.time.elapsed_s) + "/" + std::to_string(e.time.remain_s);
    case KivoTimerEventTypeModeChanged: return std::string("mode ") + kivo_timer_get_mode_names()[e.mode];
    case KivoTimerEventTypeStateChanged:
        return std::string("state ") + (e.state == KivoTimerStateWork   ? "Work"
                                        : e.state == KivoTimerStateRest ? "Rest"
                                                                        : "Idle");
    case KivoTimerEventTypeIntervalEnded: return e.is_force_ended ? "ended forced" : "ended";
    }
    return "?";
}

bool is_tick(const std::string& text) {
    return text.rfind("tick ", 0) == 0;
}

/// What the engine reported, and a way to hold its thread at one event until a request from the
/// test is queued, so that request lands exactly between two periods of the count.
class Recorder {
public:
    /// How long a hold lasts once the request is queued: past the count's next period.
    uint32_t hold_past_ms = 3 * kTestPeriodMs;

    static void on_event(const KivoTimerEvent* event, void* context) {
        static_cast<Recorder*>(context)->record(*event);
    }

    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

    std::vector<std::string> texts_without_ticks() {
        std::vector<std::string> out;
        for(const auto& t : texts())
            if(!is_tick(t)) out.push_back(t);
        return out;
    }

    /// Waits until `count` events matching `text` have arrived; false after 30 s.
    bool wait_for(const std::string& text, size_t count = 1) {
        return wait_until([&](const std::vector<std::string>& texts) {
            size_t seen = 0;
            for(const auto& t : texts) seen += t == text;
            return seen >= count;
        });
    }

    /// Waits until some event has followed the last one described as `text`; false after 30 s.
    bool wait_for_one_after(const std::string& text) {
        return wait_until([&](const std::vector<std::string>& texts) {
            for(size_t i = texts.size(); i-- > 0;)
                if(texts[i] == text) return i + 1 < texts.size();
            return false;
        });
    }

    /// From now on, the first event described as `text` holds the engine's thread until a
    /// request is queued. Set before the request that leads to the event.
    void hold_at(const std::string& text, KivoTimer* timer) {
        std::lock_guard lock(mutex_);
        hold_text_ = text;
        hold_timer_ = timer;
        held_ = false;
    }

    /// Waits until the engine is held, then runs `action` (which makes the request) on the
    /// test's thread; the engine handles that request before it counts on.
    void when_held(const std::function<void()>& action) {
        {
            std::unique_lock lock(mutex_);
            ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; }))
                << "the engine never reported " << hold_text_.value_or("?");
        }
        action();
    }

    /// The event that came right after the last one described as `text`.
    std::string after(const std::string& text) {
        const auto all = texts();
        for(size_t i = all.size(); i-- > 0;)
            if(all[i] == text) return i + 1 < all.size() ? all[i + 1] : "(nothing)";
        return "(no " + text + ")";
    }

private:
    bool wait_until(const std::function<bool(const std::vector<std::string>&)>& condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return condition(texts_); });
    }

    void record(const KivoTimerEvent& event) {
        const std::string text = describe(event);
        KivoTimer* hold = nullptr;
        {
            std::lock_guard lock(mutex_);
            texts_.push_back(text);
            if(hold_text_ && *hold_text_ == text) {
                hold_text_.reset();
                held_ = true;
                hold = hold_timer_;
            }
        }
        changed_.notify_all();
        if(hold == nullptr) return;
        for(int waited = 0; waited < 30000 && quon_message_queue_get_count(hold->message_queue) == 0; waited++)
            quon_delay_ms(1);
        // Held past the next period: the request is handled when the count is due as well, the
        // moment where a stopped or restarted count could still fire on its old schedule.
        quon_delay_ms(hold_past_ms);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    std::optional<std::string> hold_text_;
    KivoTimer* hold_timer_ = nullptr;
    bool held_ = false;
};

/// The ticks of a count from `from` seconds down to 0, one second per period.
std::vector<std::string> ticks_down(uint32_t from) {
    std::vector<std::string> out;
    for(uint32_t elapsed = 0; elapsed <= from; elapsed++)
        out.push_back("tick " + std::to_string(elapsed) + "/" + std::to_string(from - elapsed));
    return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for(const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class KivoTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        timer = kivo_timer_alloc_with_period(kTestPeriodMs);
        kivo_timer_set_callback(timer, Recorder::on_event, &recorder);
    }
    void TearDown() override { kivo_timer_free(timer); }

    KivoTimerConfig config_of(KivoTimerMode mode) {
        KivoTimerConfig config;
        kivo_timer_get_config(timer, &config);
        config.mode = mode;
        return config;
    }
    void configure(const KivoTimerConfig& config) { kivo_timer_set_config(timer, &config); }

    KivoTimerTime time() {
        KivoTimerTime t;
        kivo_timer_get_time(timer, &t);
        return t;
    }

    KivoTimer* timer = nullptr;
    Recorder recorder;
};

TEST(KivoTimerEngine, StartsIdleWithTheDefaultConfigurationAndNamesItsModes) {
    KivoTimer* timer = kivo_timer_alloc();
    KivoTimerConfig config;
    kivo_timer_get_config(timer, &config);
    EXPECT_EQ(config.mode, KivoTimerModeInterval);
    EXPECT_EQ(config.time_mn, 20u);
    EXPECT_EQ(config.work_time_mn, 20u);
    EXPECT_EQ(config.rest_time_mn, 5u);
    EXPECT_EQ(config.cycle_count, 3u);
    EXPECT_TRUE(config.enable_intervals);
    EXPECT_FALSE(config.enable_autostart);
    EXPECT_FALSE(config.enable_demo_mode);
    EXPECT_EQ(kivo_timer_get_state(timer), KivoTimerStateIdle);
    KivoTimerCycles cycles;
    kivo_timer_get_cycles(timer, &cycles);
    EXPECT_EQ(cycles.done_count, 0u);
    EXPECT_EQ(cycles.total_count, 3u);
    const char* const* names = kivo_timer_get_mode_names();
    EXPECT_STREQ(names[KivoTimerModeInfinite], "Off");
    EXPECT_STREQ(names[KivoTimerModeSimple], "Simple");
    EXPECT_STREQ(names[KivoTimerModeInterval], "Interval");
    kivo_timer_free(timer);
}

TEST_F(KivoTimerTest, SimpleOneMinuteCountsDownAndEndsInIdleWithItsLogLines) {
    quon_test::LogCapture log;
    quon_log_set_level(QuonLogLevelDebug);
    log.start();
    KivoTimerConfig config = config_of(KivoTimerModeSimple);
    config.time_mn = 1;
    configure(config);
    kivo_timer_start(timer);
    ASSERT_TRUE(recorder.wait_for("ended"));
    log.stop();
    quon_log_set_level(QuonLogLevelInfo);

    EXPECT_EQ(recorder.texts(), concat({{"mode Simple", "state Work"}, ticks_down(60), {"ended"}}));
    EXPECT_EQ(kivo_timer_get_state(timer), KivoTimerStateIdle);

    const std::string text = log.take();
    size_t at = 0;
    for(const char* line :
        {"[I][KivoTimer] \033[0mStarting\r\n", "[D][KivoTimer] \033[0mMode changed: Simple\r\n",
         "[I][KivoTimer] \033[0mCurrent state: Idle\r\n", "[D][KivoTimer] \033[0mState changed: Work\r\n",
         "[I][KivoTimer] \033[0mStarted\r\n", "[I][KivoTimer] \033[0mCurrent state: Work\r\n",
         "[D][KivoTimer] \033[0mInterval ended: Idle\r\n"}) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "in:\n" << text;
        at = found;
    }
}

TEST_F(KivoTimerTest, IntervalRunWaitsForStartBetweenIntervalsUnlessAutostart) {
    // A whole run of 3 cycles of 1-minute work and rest, with and without autostart.
    for(const bool autostart : {false, true}) {
        SCOPED_TRACE(autostart ? "autostart" : "no autostart");
        Recorder local;
        kivo_timer_set_callback(timer, Recorder::on_event, &local);
        KivoTimerConfig config = config_of(KivoTimerModeInterval);
        config.work_time_mn = 1;
        config.rest_time_mn = 1;
        config.cycle_count = 3;
        config.enable_autostart = autostart;
        configure(config);

        kivo_timer_start(timer);
        if(!autostart) {
            for(int interval = 0; interval < 4; interval++) {
                ASSERT_TRUE(local.wait_for("ended", size_t(interval + 1)));
                const KivoTimerState waiting = interval % 2 == 0 ? KivoTimerStateRest : KivoTimerStateWork;
                EXPECT_EQ(kivo_timer_get_state(timer), waiting);
                KivoTimerCycles cycles;
                kivo_timer_get_cycles(timer, &cycles);
                EXPECT_EQ(cycles.done_count, uint32_t(interval / 2 + 1));
                EXPECT_EQ(cycles.total_count, 3u);
                // Nothing counts while the engine waits: the time stays at the next interval's start.
                EXPECT_EQ(time().remain_s, 60u);
                kivo_timer_start(timer);
            }
        }
        ASSERT_TRUE(local.wait_for("ended", autostart ? 1 : 5));
        EXPECT_EQ(kivo_timer_get_state(timer), KivoTimerStateIdle);
        KivoTimerCycles cycles;
        kivo_timer_get_cycles(timer, &cycles);
        EXPECT_EQ(cycles.done_count, 3u);

        const std::vector<std::string> expected =
            autostart ? std::vector<std::string>{"mode Interval", "state Work", "state Rest", "state Work",
                                                 "state Rest",    "state Work", "ended"}
                      : std::vector<std::string>{"mode Interval", "state Work",    "ended",         "mode Interval",
                                                 "state Rest",    "ended",         "mode Interval", "state Work",
                                                 "ended",         "mode Interval", "state Rest",    "ended",
                                                 "mode Interval", "state Work",    "ended"};
        EXPECT_EQ(local.texts_without_ticks(), expected);
        // Every interval is counted whole: 61 ticks each (60 … 0), none lost or doubled.
        size_t ticks = 0;
        for(const auto& t : local.texts()) ticks += is_tick(t);
        EXPECT_EQ(ticks, 5u * 61u);
        kivo_timer_set_callback(timer, nullptr, nullptr);
    }
}

TEST_F(KivoTimerTest, SkipEndsTheCountedIntervalAndStartsTheNextAtOnce) {
    KivoTimerConfig config = config_of(KivoTimerModeInterval);
    config.work_time_mn = 1;
    config.rest_time_mn = 2;
    config.cycle_count = 2;
    configure(config);
    recorder.hold_at("tick 10/50", timer);
    kivo_timer_start(timer);
    // Skipping work starts the rest at once, though autostart is off.
    recorder.when_held([&] {
        recorder.hold_at("tick 5/115", timer);
        kivo_timer_skip(timer);
    });
    recorder.when_held([&] {
        recorder.hold_at("tick 3/57", timer);
        kivo_timer_skip(timer);
    });
    // The last work interval: skipping it ends the run.
    recorder.when_held([&] { kivo_timer_skip(timer); });
    ASSERT_TRUE(recorder.wait_for("ended forced"));
    EXPECT_EQ(kivo_timer_get_state(timer), KivoTimerStateIdle);
    EXPECT_EQ(recorder.texts_without_ticks(),
              (std::vector<std::string>{"mode Interval", "state Work", "state Rest", "state Work", "ended forced"}));
    EXPECT_EQ(recorder.after("tick 10/50"), "state Rest");
    EXPECT_EQ(recorder.after("state Rest"), "tick 0/120");
    EXPECT_EQ(recorder.after("tick 5/115"), "state Work");
    EXPECT_EQ(recorder.after("tick 3/57"), "ended forced");
}

TEST_F(KivoTimerTest, PausedOrIdleEnginesIgnoreSkipAddTimeAndToggle) {
    KivoTimerConfig config = config_of(KivoTimerModeSimple);
    config.time_mn = 8;
    configure(config);
    // Idle: toggling would count without a run.
    kivo_timer_toggle(timer);
    kivo_timer_skip(timer);
    kivo_timer_add_time(timer, 5);
    EXPECT_EQ(kivo_timer_get_state(timer), KivoTimerStateIdle);
    EXPECT_TRUE(recorder.texts().empty());

    recorder.hold_at("tick 2/478", timer);
    kivo_timer_start(timer);
    recorder.when_held([&] { kivo_timer_toggle(timer); });
    const size_t seen = recorder.texts().size();
    kivo_timer_skip(timer);
    kivo_timer_add_time(timer, 5);
    kivo_timer_add_time(timer, -5);
    quon_delay_ms(20 * kTestPeriodMs);
    EXPECT_EQ(recorder.texts().size(), seen) << "events while paused";
    EXPECT_EQ(time().remain_s, 478u);
    EXPECT_EQ(kivo_timer_get_state(timer), KivoTimerStateWork);

    // Resuming continues the same interval without an event of its own.
    kivo_timer_toggle(timer);
    ASSERT_TRUE(recorder.wait_for("tick 3/477"));
    EXPECT_EQ(recorder.texts()[seen], "tick 3/477");
}

TEST_F(KivoTimerTest, AddTimeRoundsToTheAmountAndStaysWithinFiveMinutesAndADay) {
    const struct {
        uint32_t minutes;     // Simple interval
        uint32_t hold_remain; // the count's remaining seconds when the time is added
        int32_t add_mn;
        std::optional<uint32_t> result; // remaining seconds; none: nothing happens
    } cases[] = {
        {8, 450, 5, 600},                                      // 7:30 + 5 → 10:00, up to the next multiple
        {8, 450, -5, 300},                                     // 7:30 − 5 → 5:00, down to the multiple below
        {5, 240, -5, std::nullopt},                            // under 5 minutes left: no reduction
        {11, 600, 5, 900},                                     // on a multiple: the whole amount
        {11, 600, -5, 300},         {7, 400, -7, 300},         // rounded down to 0, held at 5 minutes
        {1440, 86399, 7, 86400},                               // rounded up past a day, held at 24 hours
        {8, 450, INT32_MAX, 86400},                            // an amount that overflows 32-bit seconds
        {8, 450, INT32_MIN, 300},   {8, 450, 0, std::nullopt}, // no amount
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + " min, at " + std::to_string(c.hold_remain) + " s, add " +
                     std::to_string(c.add_mn));
        Recorder local;
        kivo_timer_set_callback(timer, Recorder::on_event, &local);
        KivoTimerConfig config = config_of(KivoTimerModeSimple);
        config.time_mn = c.minutes;
        configure(config);
        const uint32_t elapsed = c.minutes * 60 - c.hold_remain;
        const std::string hold = "tick " + std::to_string(elapsed) + "/" + std::to_string(c.hold_remain);
        local.hold_at(hold, timer);
        kivo_timer_start(timer);
        local.when_held([&] { kivo_timer_add_time(timer, c.add_mn); });
        // Changed: the request's own tick, with the elapsed time kept. Unchanged: the count's
        // next tick.
        const std::string next = c.result
                                     ? "tick " + std::to_string(elapsed) + "/" + std::to_string(*c.result)
                                     : "tick " + std::to_string(elapsed + 1) + "/" + std::to_string(c.hold_remain - 1);
        ASSERT_TRUE(local.wait_for_one_after(hold));
        kivo_timer_stop(timer);
        EXPECT_EQ(local.after(hold), next);
        kivo_timer_set_callback(timer, nullptr, nullptr);
    }
}

TEST_F(KivoTimerTest, AddTimeTurnsInfiniteIntoAFiveMinuteSimpleCountdown) {
    KivoTimerConfig config = config_of(KivoTimerModeInfinite);
    config.time_mn = 20;
    configure(config);
    kivo_timer_start(timer);
    kivo_timer_add_time(timer, -1); // a reduction does nothing
    kivo_timer_add_time(timer, 0);
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"mode Off", "state Work", "tick 0/1200"}));
    kivo_timer_add_time(timer, 1);
    ASSERT_TRUE(recorder.wait_for("tick 1/299"));
    const auto texts = recorder.texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 7),
              (std::vector<std::string>{"mode Off", "state Work", "tick 0/1200", "mode Simple", "state Work",
                                        "tick 0/300", "tick 1/299"}));
}

TEST_F(KivoTimerTest, DemoModeCountsDownInLargeSteps) {
    KivoTimerConfig config = config_of(KivoTimerModeSimple);
    config.time_mn = 20;
    config.enable_demo_mode = true;
    configure(config);
    kivo_timer_start(timer);
    ASSERT_TRUE(recorder.wait_for("ended"));
    std::vector<std::string> expected = {"mode Simple", "state Work"};
    std::vector<uint32_t> remains;
    for(uint32_t r = 1200; r >= 60; r -= 60) remains.push_back(r);
    for(uint32_t r : {30, 15, 10, 5, 4, 3, 2, 1, 0}) remains.push_back(r);
    for(uint32_t r : remains) expected.push_back("tick " + std::to_string(1200 - r) + "/" + std::to_string(r));
    expected.push_back("ended");
    EXPECT_EQ(recorder.texts(), expected);
}

TEST_F(KivoTimerTest, StopEndsTheRunSilentlyAndTheNextStartBeginsAFreshRun) {
    KivoTimerConfig config = config_of(KivoTimerModeInterval);
    config.work_time_mn = 1;
    config.rest_time_mn = 1;
    configure(config);
    kivo_timer_start(timer);
    ASSERT_TRUE(recorder.wait_for("ended")); // waiting in Rest after one work interval
    recorder.hold_at("tick 5/55", timer);
    kivo_timer_start(timer);
    recorder.when_held([&] { kivo_timer_stop(timer); });
    const size_t seen = recorder.texts().size();
    EXPECT_EQ(kivo_timer_get_state(timer), KivoTimerStateIdle);
    quon_delay_ms(20 * kTestPeriodMs);
    EXPECT_EQ(recorder.texts().size(), seen) << "events after stop";

    kivo_timer_start(timer);
    const auto texts = recorder.texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + long(seen), texts.begin() + long(seen) + 3),
              (std::vector<std::string>{"mode Interval", "state Work", "tick 0/60"}));
    KivoTimerCycles cycles;
    kivo_timer_get_cycles(timer, &cycles);
    EXPECT_EQ(cycles.done_count, 0u);
}

TEST_F(KivoTimerTest, ANewModeAtStartBeginsAFreshRunInsteadOfResumingTheOldModesInterval) {
    KivoTimerConfig config = config_of(KivoTimerModeInterval);
    config.work_time_mn = 1;
    config.rest_time_mn = 2;
    configure(config);
    kivo_timer_start(timer);
    ASSERT_TRUE(recorder.wait_for("ended"));
    ASSERT_EQ(kivo_timer_get_state(timer), KivoTimerStateRest);
    // The user picks Simple meanwhile: a rest has no place in a Simple run.
    config.mode = KivoTimerModeSimple;
    config.time_mn = 3;
    configure(config);
    kivo_timer_start(timer);
    const auto texts = recorder.texts_without_ticks();
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
              (std::vector<std::string>{"mode Simple", "state Work"}));
    EXPECT_EQ(recorder.after("mode Simple"), "state Work");
    EXPECT_EQ(recorder.after("state Work"), "tick 0/180");
    EXPECT_EQ(kivo_timer_get_state(timer), KivoTimerStateWork);
}

TEST_F(KivoTimerTest, SettingsFromOutsideTheSetupRangesNeverBreakTheCount) {
    // Hand-edited settings reach the engine unchecked: no interval, no cycles, or more minutes
    // than the seconds counter holds.
    const struct {
        KivoTimerMode mode;
        uint32_t minutes;
        uint32_t cycles;
        std::vector<std::string> expected;
    } cases[] = {
        {KivoTimerModeSimple, 0, 3, {"mode Simple", "state Work", "tick 0/0", "ended"}},
        {KivoTimerModeInterval, 0, 0, {"mode Interval", "state Work", "tick 0/0", "ended"}},
        {KivoTimerModeSimple, UINT32_MAX, 3, {"mode Simple", "state Work", "tick 0/4294967295"}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + " min");
        Recorder local;
        kivo_timer_set_callback(timer, Recorder::on_event, &local);
        KivoTimerConfig config = config_of(c.mode);
        config.time_mn = config.work_time_mn = config.rest_time_mn = c.minutes;
        config.cycle_count = c.cycles;
        configure(config);
        kivo_timer_start(timer);
        if(c.expected.back() == "ended") {
            ASSERT_TRUE(local.wait_for("ended"));
        }
        kivo_timer_stop(timer);
        const auto texts = local.texts();
        ASSERT_GE(texts.size(), c.expected.size());
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + long(c.expected.size())), c.expected);
        kivo_timer_set_callback(timer, nullptr, nullptr);
    }
}

TEST(KivoTimerEngine, ARestartedCountDoesNotFireOnItsOldSchedule) {
    // A long period, so the request's answer is read long before the next period of the new
    // count; the request is handled when the old schedule is due.
    constexpr uint32_t kPeriodMs = 500;
    KivoTimer* timer = kivo_timer_alloc_with_period(kPeriodMs);
    Recorder recorder;
    recorder.hold_past_ms = 2 * kPeriodMs;
    kivo_timer_set_callback(timer, Recorder::on_event, &recorder);
    KivoTimerConfig config;
    kivo_timer_get_config(timer, &config);
    config.mode = KivoTimerModeSimple;
    config.time_mn = 1;
    kivo_timer_set_config(timer, &config);
    recorder.hold_at("tick 1/59", timer);
    kivo_timer_start(timer);
    KivoTimerTime time = {};
    recorder.when_held([&] {
        kivo_timer_add_time(timer, 5);
        kivo_timer_get_time(timer, &time);
    });
    kivo_timer_stop(timer);
    kivo_timer_free(timer);
    EXPECT_EQ(time.remain_s, 300u);
    EXPECT_EQ(recorder.after("tick 1/59"), "tick 1/300");
}

TEST(KivoTimerEngineDeathTest, MisuseStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KivoTimerConfig config = {};
    EXPECT_EXIT(kivo_timer_start(nullptr), testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    EXPECT_EXIT(
        {
            KivoTimer* timer = kivo_timer_alloc();
            kivo_timer_get_config(timer, nullptr);
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
    EXPECT_EXIT(
        {
            KivoTimer* timer = kivo_timer_alloc();
            config.mode = KivoTimerModeMax;
            kivo_timer_set_config(timer, &config);
        },
        testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "quon_check failed");
}

} // namespace
