// The scene manager and run-later on the core runtime: which callbacks run in which order for
// every stack operation, data blocks kept for the manager's life, and a run-later cancelled from
// inside its own callback's effects.

#include "../run_later.h"
#include "../scene_manager.h"

#include <core/event_loop.h>
#include <core/kernel.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Tests the scene manager and run-later helpers by having every callback append a line to a log,
// then comparing that log with the expected lines. In each table case a fresh Fixture builds its
// starting stack through ordinary calls and clears the log. It then runs one operation and checks
// the result, the logged calls, the stack depth and the current scene. The run-later tests run a
// real event loop inside a runtime thread, and each one ends its loop with a second timer that
// stops it.
QUON_TEST_RUNTIME();

namespace {

// Four scenes; each logs "enter N", "exit N", "event N <type>/<value>"; scene 2 consumes Back,
// scene 3 consumes custom events; scenes 0 and 2 have data.
struct Journal {
    // Every enter, exit and event callback appends here; take() returns the lines and clears them.
    std::vector<std::string> lines;
    SceneManager* manager = nullptr;
    // A scene-2 custom event that changes scene from inside the handler.
    bool switch_on_custom = false;
};

// These are templates so that one definition gives each scene its own function pointer with its
// index built in; the context is the Journal passed to scene_manager_alloc.
template <int N>
void enter(void* context) {
    static_cast<Journal*>(context)->lines.push_back("enter " + std::to_string(N));
}
template <int N>
void exit_(void* context) {
    static_cast<Journal*>(context)->lines.push_back("exit " + std::to_string(N));
}
template <int N>
bool event(const SceneManagerEvent* e, void* context) {
    auto* j = static_cast<Journal*>(context);
    // Type and value are logged as numbers; by the cases below a Back event logs as "1/0" and
    // custom event 105 as "0/105".
    j->lines.push_back("event " + std::to_string(N) + " " + std::to_string(e->type) + "/" + std::to_string(e->event));
    // Only these two returns consume an event, so every other event reaches the manager as
    // unconsumed and the cases see its default handling.
    if(N == 2 && e->type == SceneManagerEventTypeBack) return true;
    if(N == 3 && e->type == SceneManagerEventTypeCustom) return true;
    return false;
}

// The fields are enter, exit, event and data size in bytes: scene 0 gets a 16-byte block, scene 2
// an 8-byte block, and scenes 1 and 3 none, which the data test checks through nullptr.
const Scene kScenes[] = {
    {enter<0>, exit_<0>, event<0>, 16},
    {enter<1>, exit_<1>, event<1>, 0},
    {enter<2>, exit_<2>, event<2>, 8},
    {enter<3>, exit_<3>, event<3>, 0},
};

struct Fixture {
    Journal journal;
    SceneManager* manager;
    Fixture() : manager(scene_manager_alloc(kScenes, 4, &journal)) { journal.manager = manager; }
    // The body frees the manager before the journal member is destroyed, so the exit call made by
    // free still has a journal to log to.
    ~Fixture() {
        // This is skipped when a test has already freed the manager and nulled the pointer.
        if(manager) scene_manager_free(manager);
    }
    std::vector<std::string> take() {
        auto lines = journal.lines;
        journal.lines.clear();
        return lines;
    }
    // Builds the starting stack with next_scene calls, then discards their enter and exit lines so
    // a case sees only what its own operation does.
    void push(std::initializer_list<uint32_t> ids) {
        for(uint32_t id : ids) scene_manager_next_scene(manager, id);
        journal.lines.clear();
    }
};

using Lines = std::vector<std::string>;

TEST(SceneManager, StackOperationsCallExitAndEnterInOrder) {
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> stack;
        // std::function lets the table mix lambdas with plain functions such as
        // scene_manager_previous_scene, which already return bool.
        std::function<bool(SceneManager*)> op; // returns the operation's result
        bool result;
        Lines calls;
        size_t depth_after;
        int current_after; // -1: empty
    };
    // Back first goes to the top scene's handler; if it is unconsumed, the manager pops the scene
    // like previous_scene. On {0, 1} that gives exit 1 and enter 0 with true, and on {1} exit 1
    // and an empty stack with false. Custom events never change the stack.
    const Case cases[] = {
        {"next on empty",
         {},
         [](SceneManager* m) {
             scene_manager_next_scene(m, 1);
             return true;
         },
         true,
         {"enter 1"},
         1,
         1},
        {"next",
         {0},
         [](SceneManager* m) {
             scene_manager_next_scene(m, 3);
             return true;
         },
         true,
         {"exit 0", "enter 3"},
         2,
         3},
        {"previous", {0, 1}, scene_manager_previous_scene, true, {"exit 1", "enter 0"}, 1, 0},
        {"previous to empty", {0}, scene_manager_previous_scene, false, {"exit 0"}, 0, -1},
        {"previous on empty", {}, scene_manager_previous_scene, false, {}, 0, -1},
        // Cut back to the most recent earlier 0: the entries above it leave without exit calls.
        {"search and switch",
         {0, 1, 0, 3, 1},
         [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, 0); },
         true,
         {"exit 1", "enter 0"},
         3,
         0},
        {"search and switch to the first",
         {0, 2, 3},
         [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, 0); },
         true,
         {"exit 3", "enter 0"},
         1,
         0},
        {"back not consumed",
         {0, 1},
         scene_manager_handle_back_event,
         true,
         {"event 1 1/0", "exit 1", "enter 0"},
         1,
         0},
        {"back consumed", {0, 2}, scene_manager_handle_back_event, true, {"event 2 1/0"}, 2, 2},
        {"back on the last scene", {1}, scene_manager_handle_back_event, false, {"event 1 1/0", "exit 1"}, 0, -1},
        {"back on empty", {}, scene_manager_handle_back_event, false, {}, 0, -1},
        {"custom not consumed",
         {0, 1},
         [](SceneManager* m) { return scene_manager_handle_custom_event(m, 105); },
         false,
         {"event 1 0/105"},
         2,
         1},
        {"custom consumed",
         {3},
         [](SceneManager* m) { return scene_manager_handle_custom_event(m, 7); },
         true,
         {"event 3 0/7"},
         1,
         3},
        {"custom on empty",
         {},
         [](SceneManager* m) { return scene_manager_handle_custom_event(m, 1); },
         false,
         {},
         0,
         -1},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.push(c.stack);
        EXPECT_EQ(c.op(f.manager), c.result);
        EXPECT_EQ(f.take(), c.calls);
        EXPECT_EQ(scene_manager_get_stack_size(f.manager), c.depth_after);
        // The current id is read only on a non-empty stack, because the death test shows that
        // reading it on an empty stack stops the process.
        if(c.current_after >= 0) {
            EXPECT_EQ(scene_manager_get_current_scene_id(f.manager), uint32_t(c.current_after));
        }
    }
}

TEST(SceneManager, DataBlocksAreZeroedAndSurviveLeavingAndReenteringAScene) {
    Fixture f;
    // A scene declared with size 0 has no block.
    EXPECT_EQ(scene_manager_get_scene_data(f.manager, 1), nullptr);
    EXPECT_EQ(scene_manager_get_scene_data(f.manager, 3), nullptr);
    // Blocks exist right after allocation, before any scene is entered, and each scene has its
    // own.
    auto* data0 = static_cast<uint8_t*>(scene_manager_get_scene_data(f.manager, 0));
    auto* data2 = static_cast<uint8_t*>(scene_manager_get_scene_data(f.manager, 2));
    ASSERT_NE(data0, nullptr);
    ASSERT_NE(data2, nullptr);
    EXPECT_NE(data0, data2);
    EXPECT_TRUE(std::all_of(data0, data0 + 16, [](uint8_t b) { return b == 0; }));

    scene_manager_next_scene(f.manager, 0);
    EXPECT_EQ(scene_manager_get_current_scene_data(f.manager), data0);
    // The block is filled while scene 0 is current. Leaving for scene 1 and coming back must
    // return the same pointer with the same bytes, so exit and re-entry neither free nor clear it.
    std::memset(data0, 0xA5, 16);
    scene_manager_next_scene(f.manager, 1);
    EXPECT_EQ(scene_manager_get_current_scene_data(f.manager), nullptr);
    scene_manager_previous_scene(f.manager);
    ASSERT_EQ(scene_manager_get_current_scene_data(f.manager), data0);
    EXPECT_EQ(data0[15], 0xA5);
}

TEST(SceneManager, FreeExitsTheCurrentSceneOnly) {
    Fixture f;
    // push clears the log, so only the calls made by free remain.
    f.push({0, 2, 1});
    scene_manager_free(f.manager);
    // The pointer is nulled so that ~Fixture does not free the manager a second time.
    f.manager = nullptr;
    // Only the top scene 1 exits; scenes 2 and 0 below it get no exit call.
    EXPECT_EQ(f.take(), (Lines{"exit 1"}));
}

TEST(SceneManagerDeathTest, MisuseStopsTheSystem) {
    // The threadsafe style re-runs the test binary for each death check instead of forking a
    // process that has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(scene_manager_alloc(kScenes, 0, nullptr), "");
    // Id 4 is one past the four scenes.
    EXPECT_DEATH(
        {
            Fixture f;
            scene_manager_next_scene(f.manager, 4);
        },
        "");
    // A search for a scene that is not on the stack (3 is not in {0, 1}) stops the system instead
    // of returning false.
    EXPECT_DEATH(
        {
            Fixture f;
            f.push({0, 1});
            scene_manager_search_and_switch_to_previous_scene(f.manager, 3);
        },
        "");
    EXPECT_DEATH(
        {
            Fixture f;
            scene_manager_get_current_scene_id(f.manager);
        },
        "");
}

// Run later on a real event loop in a runtime thread.
struct RunLaterProbe {
    QuonEventLoop* loop = nullptr;
    RunLater* pending = nullptr;
    // A count of 1 after the loop shows that the timer fired once and did not repeat.
    int fired = 0;
    uint32_t fired_at = 0;
};

TEST(RunLater, FiresOnceAfterItsDelayAndIsFreedByCancel) {
    run_in_quon_thread([] {
        RunLaterProbe probe;
        probe.loop = quon_event_loop_alloc();
        const uint32_t start = quon_get_tick();
        probe.pending = run_later(
            probe.loop,
            [](void* ctx) {
                auto* p = static_cast<RunLaterProbe*>(ctx);
                p->fired++;
                p->fired_at = quon_get_tick();
            },
            &probe, 30);
        // A second timer ends the loop well after the first one was due.
        RunLater* stop = run_later(
            probe.loop, [](void* ctx) { quon_event_loop_stop(static_cast<QuonEventLoop*>(ctx)); }, probe.loop, 120);
        // The call returns once the 120-tick stop timer has run, well after the 30-tick timer was
        // due.
        quon_event_loop_run(probe.loop);
        EXPECT_EQ(probe.fired, 1);
        // The unsigned difference still gives the elapsed ticks if the counter wraps between start
        // and firing.
        EXPECT_GE(probe.fired_at - start, 30U);
        // Cancel is called even after the timer has fired, because cancelling is what frees the
        // handle; both handles are cancelled before the loop is freed.
        run_later_cancel(probe.pending);
        run_later_cancel(stop);
        quon_event_loop_free(probe.loop);
    });
}

TEST(RunLater, CancelledBeforeItIsDueNeverFires) {
    run_in_quon_thread([] {
        RunLaterProbe probe;
        probe.loop = quon_event_loop_alloc();
        RunLater* never = run_later(
            probe.loop, [](void* ctx) { static_cast<RunLaterProbe*>(ctx)->fired++; }, &probe, 20);
        // The timer is cancelled before its 20 ticks pass; the 60-tick stop timer keeps the loop
        // running past that time, so a cancellation that failed would show as fired == 1.
        run_later_cancel(never);
        RunLater* stop = run_later(
            probe.loop, [](void* ctx) { quon_event_loop_stop(static_cast<QuonEventLoop*>(ctx)); }, probe.loop, 60);
        quon_event_loop_run(probe.loop);
        EXPECT_EQ(probe.fired, 0);
        run_later_cancel(stop);
        quon_event_loop_free(probe.loop);
    });
}

// The application's pattern: the call changes scene, and the leaving scene's exit cancels the
// run-later that is still running its callback.
struct SceneWithRunLater {
    QuonEventLoop* loop = nullptr;
    SceneManager* manager = nullptr;
    // Holds scene 0's timer while 0 is current, then the stop timer; the test cancels whatever is
    // left after the loop ends.
    RunLater* run_later = nullptr;
    std::vector<std::string> lines;
};

TEST(RunLater, ASceneChangeItCausesCancelsItFromTheLeavingScenesExit) {
    run_in_quon_thread([] {
        static const Scene scenes[] = {
            {[](void* c) {
                 auto* s = static_cast<SceneWithRunLater*>(c);
                 s->lines.push_back("enter 0");
                 // The timer is armed on each entry to scene 0 and is due 10 ticks later, with the
                 // shared struct as its context.
                 s->run_later = run_later(
                     s->loop,
                     [](void* ctx) {
                         auto* t = static_cast<SceneWithRunLater*>(ctx);
                         t->lines.push_back("fired");
                         // The scene is changed from inside the timer's own callback, so scene 0's
                         // exit cancels this same run-later while its callback is still running.
                         scene_manager_next_scene(t->manager, 1);
                         // This line is logged after next_scene returns, so the expected order
                         // shows that exit and enter ran inside that call. It also shows the
                         // callback ran to its end after being cancelled.
                         t->lines.push_back("after change");
                     },
                     s, 10);
             },
             [](void* c) {
                 auto* s = static_cast<SceneWithRunLater*>(c);
                 s->lines.push_back("exit 0");
                 // Nulling the pointer after cancelling keeps the final cleanup from cancelling
                 // the same handle a second time.
                 run_later_cancel(s->run_later);
                 s->run_later = nullptr;
             },
             nullptr, 0},
            {[](void* c) {
                 auto* s = static_cast<SceneWithRunLater*>(c);
                 s->lines.push_back("enter 1");
                 // Give the loop a pass to free the cancelled timer, then end.
                 RunLater* stop = run_later(
                     s->loop, [](void* ctx) { quon_event_loop_stop(static_cast<QuonEventLoop*>(ctx)); }, s->loop, 20);
                 // Keeping the stop timer here lets the test cancel it after the loop ends.
                 s->run_later = stop;
             },
             nullptr, nullptr, 0},
        };
        SceneWithRunLater s;
        s.loop = quon_event_loop_alloc();
        // Both scenes have no event handler and no data, and the struct is the context of every
        // callback.
        s.manager = scene_manager_alloc(scenes, 2, &s);
        // Entering scene 0 arms its timer before the loop starts.
        scene_manager_next_scene(s.manager, 0);
        quon_event_loop_run(s.loop);
        EXPECT_EQ(s.lines, (std::vector<std::string>{"enter 0", "fired", "exit 0", "enter 1", "after change"}));
        run_later_cancel(s.run_later);
        scene_manager_free(s.manager);
        // The loop is freed last, after the manager and after the remaining handle has been
        // cancelled.
        quon_event_loop_free(s.loop);
    });
}

} // namespace
