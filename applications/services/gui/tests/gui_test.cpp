// The GUI service in its own thread on stand-in records: "power", the two display services
// (recording every frame handed to them) and "input_events" (a pubsub the test publishes on, as
// the input service does). Events travel the real path: publish, the GUI's queue, its loop,
// routing under the lock.

#include "../gui_i.h"

#include <core/record.h>
#include <core/thread.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

QUON_TEST_RUNTIME();

namespace {

// The front frame is 72 × 16 pixels at three bytes each, 3456 bytes. The back frame is 160 × 80 at
// one byte per pixel, which is the size g_back records.
constexpr size_t kFrontFrameSize = 72 * 16 * 3;
constexpr size_t kBackWidth = 160;
constexpr size_t kBackHeight = 80;

// Stands in for a display service. record_frame copies frames into it on the GUI thread while the
// test thread reads copies through frame() and frames(), so both sides take the mutex.
struct FrameRecorder {
    size_t size;
    std::mutex mutex;
    std::vector<uint8_t> last;
    unsigned count = 0;

    std::vector<uint8_t> frame() {
        std::lock_guard<std::mutex> guard(mutex);
        return last;
    }
    unsigned frames() {
        std::lock_guard<std::mutex> guard(mutex);
        return count;
    }
};

FrameRecorder g_front{kFrontFrameSize, {}, {}, 0};
FrameRecorder g_back{kBackWidth * kBackHeight, {}, {}, 0};
// Only its address is used, as the object of the "power" record.
int g_power;
QuonPubSub* g_input_events = nullptr;
// Atomic because the GUI thread stores it while gui() polls it from the test thread.
std::atomic<Gui*> g_gui{nullptr};

// `driver` is taken as the FrameRecorder registered under the output's name, so one function
// serves both displays. Each call replaces the previous frame and adds one to the count.
void record_frame(void* driver, const uint8_t* frame) {
    FrameRecorder* recorder = static_cast<FrameRecorder*>(driver);
    std::lock_guard<std::mutex> guard(recorder->mutex);
    recorder->last.assign(frame, frame + recorder->size);
    recorder->count++;
}

// Publishes the GUI as RECORD_GUI before setting g_gui, so gui() returns only once the record
// exists. It then runs the event loop, which the tests do not stop.
int32_t gui_thread(void*) {
    GuiPlatform platform = {};
    platform.outputs[GuiDisplayIdFront] = GuiDisplayOutput{"front_display", record_frame};
    platform.outputs[GuiDisplayIdBack] = GuiDisplayOutput{"back_display", record_frame};
    platform.back_width = kBackWidth;
    platform.back_height = kBackHeight;
    Gui* gui = gui_alloc(&platform);
    quon_record_create(RECORD_GUI, gui);
    g_gui = gui;
    quon_event_loop_run(gui->event_loop);
    return 0;
}

// One service per test program, as on the device; each test removes what it added.
Gui* gui() {
    static bool started = [] {
        quon_record_create("power", &g_power);
        quon_record_create("front_display", &g_front);
        quon_record_create("back_display", &g_back);
        g_input_events = quon_pubsub_alloc();
        quon_record_create(RECORD_INPUT_EVENTS, g_input_events);
        quon_thread_start(quon_thread_alloc_ex("Gui", 8192, gui_thread, nullptr));
        return runtime_test::wait_for([] { return g_gui.load() != nullptr; });
    }();
    EXPECT_TRUE(started);
    return g_gui.load();
}

// The service never ends: the program leaves with its thread still running, before static
// objects it uses are destroyed under it.
class LeaveRunning : public ::testing::Environment {
public:
    // _Exit skips static destructors and exit handlers, so g_front, g_back and g_calls stay alive
    // for the still-running GUI thread. The exit code is 0 when the run passed.
    void TearDown() override {
        const bool passed = ::testing::UnitTest::GetInstance()->Passed();
        std::printf("[  %s  ] (leaving with the service running)\n", passed ? "PASSED" : "FAILED");
        std::fflush(stdout);
        std::_Exit(passed ? 0 : 1);
    }
};
[[maybe_unused]] ::testing::Environment* const g_leave = ::testing::AddGlobalTestEnvironment(new LeaveRunning);

// The event is zeroed first, so only key and type carry a value. The type defaults to a short
// press.
InputEvent event_of(InputKey key, InputType type = InputTypeShort) {
    InputEvent event = {};
    event.key = key;
    event.type = type;
    return event;
}

// Publishes like the input service and waits until the GUI thread has routed the event: a
// marker callback on the Bottom layer sees the marker event that follows it (every feed and
// callback of the tests lets it pass), and the queue is first in, first out.
void send(const InputEvent& event) {
    // Shared by every send(). It counts marker events, and the marker lambda returns false so it
    // does not consume them.
    static std::atomic<unsigned> markers{0};
    auto marker = [](const InputEvent* e, void*) {
        if(e->key == InputKeyMAX) markers++;
        return false;
    };
    GuiLayer* bottom = gui_get_layer(gui(), GuiLayerIdBottom);
    gui_lock(gui());
    // The marker is added for this send only and removed after it, because adding the same
    // function to a layer twice stops the system, as the death test shows.
    gui_layer_add_input_callback(bottom, marker, nullptr);
    gui_unlock(gui());
    // Read before publishing, so only this call's marker can raise the count above it.
    unsigned before = markers.load();
    quon_pubsub_publish(g_input_events, const_cast<InputEvent*>(&event));
    InputEvent mark = event_of(InputKeyMAX);
    // Published after the event. With the queue first in, first out, the marker reaching the
    // Bottom layer means the event ahead of it has been routed.
    quon_pubsub_publish(g_input_events, &mark);
    // On a timeout the check fails, but the marker is still removed, so the next send can add it
    // again.
    EXPECT_TRUE(runtime_test::wait_for([&] { return markers.load() > before; }));
    gui_lock(gui());
    gui_layer_remove_input_callback(bottom, marker);
    gui_unlock(gui());
}

// Runs `body` with the GUI lock held.
void locked(const std::function<void()>& body) {
    gui_lock(gui());
    body();
    gui_unlock(gui());
}

Widget* root(GuiLayerId layer, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui(), layer), display);
}

// Calls seen by feeds and callbacks: each records its name; consuming ones return true.
struct Calls {
    std::mutex mutex;
    std::vector<std::string> names;
    void add(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex);
        names.push_back(name);
    }
    // Returns the names recorded since the last take and clears them, so each check sees only the
    // calls from one send.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex);
        auto out = names;
        names.clear();
        return out;
    }
} g_calls;

// Feeds are plain functions: the widget's name travels in its user data. All of them let the
// marker event of send() pass unrecorded.
bool is_marker(const InputEvent* event) {
    return event->key == InputKeyMAX;
}
// The name comes from the user data that named_widget sets.
bool feed_taking(Widget* widget, const InputEvent* event) {
    if(is_marker(event)) return false;
    g_calls.add(static_cast<const char*>(ui_obj_get_user_data(widget_get_obj(widget))));
    return true;
}
bool feed_passing(Widget* widget, const InputEvent* event) {
    if(is_marker(event)) return false;
    g_calls.add(static_cast<const char*>(ui_obj_get_user_data(widget_get_obj(widget))));
    return false;
}
bool callback_taking(const InputEvent* event, void* context) {
    if(is_marker(event)) return false;
    g_calls.add(static_cast<const char*>(context));
    return true;
}
bool callback_passing(const InputEvent* event, void* context) {
    if(is_marker(event)) return false;
    g_calls.add(static_cast<const char*>(context));
    return false;
}
// Behaves like callback_passing but is a separate function, so two passing callbacks can sit on
// layers at once and be removed one by one, since removal goes by function.
bool callback_passing_2(const InputEvent* event, void* context) {
    if(is_marker(event)) return false;
    g_calls.add(static_cast<const char*>(context));
    return false;
}

// The feed is set only when one is given. The scroll test passes null and gets its feed from the
// scroll-bar mode instead.
Widget* named_widget(Widget* parent, const char* name, WidgetInputFeedCallback feed) {
    Widget* widget = widget_alloc(parent);
    ui_obj_set_user_data(widget_get_obj(widget), const_cast<char*>(name));
    if(feed) widget_set_input_feed_callback(widget, feed);
    return widget;
}

using Names = std::vector<std::string>;

// Tracks the widgets and callbacks each test adds to the shared service, and frees or removes them
// under the lock in TearDown so the next test starts without them.
class GuiRouting : public ::testing::Test {
protected:
    void SetUp() override {
        gui();
        g_calls.take();
    }
    void TearDown() override {
        locked([&] {
            for(Widget* w : widgets_) widget_free(w);
            for(auto& [layer, callback] : callbacks_)
                gui_layer_remove_input_callback(gui_get_layer(gui(), layer), callback);
        });
    }
    Widget* add_widget(GuiLayerId layer, GuiDisplayId display, const char* name, WidgetInputFeedCallback feed) {
        Widget* w = named_widget(root(layer, display), name, feed);
        widgets_.push_back(w);
        return w;
    }
    void add_callback(GuiLayerId layer, GuiInputCallback callback, const char* name) {
        gui_layer_add_input_callback(gui_get_layer(gui(), layer), callback, const_cast<char*>(name));
        callbacks_.push_back({layer, callback});
    }
    std::vector<Widget*> widgets_;
    std::vector<std::pair<GuiLayerId, GuiInputCallback>> callbacks_;
};

// A consuming widget on the System layer stops the event before both callbacks. Once the widget is
// hidden, the event passes it and both callbacks run, System first.
TEST_F(GuiRouting, ConsumedOnALayerNeverReachesTheLayersBelow) {
    locked([&] {
        add_widget(GuiLayerIdSystem, GuiDisplayIdBack, "system widget", feed_taking);
        add_callback(GuiLayerIdSystem, callback_passing, "system callback");
        add_callback(GuiLayerIdMain, callback_passing_2, "main callback");
    });
    send(event_of(InputKeyOk));
    // The widget consumed the event: not even its own layer's callbacks see it.
    EXPECT_EQ(g_calls.take(), (Names{"system widget"}));

    locked([&] { widget_set_visible(widgets_[0], false); });
    send(event_of(InputKeyOk));
    EXPECT_EQ(g_calls.take(), (Names{"system callback", "main callback"}));
}

// Both lists consume the event, yet the widget added after them is still fed. The Main callback
// does not run because the event was consumed.
TEST_F(GuiRouting, EveryWidgetOfALayerGetsTheEventEvenAfterOneConsumedIt) {
    // One list on each display, both moving on one key.
    locked([&] {
        add_widget(GuiLayerIdMain, GuiDisplayIdFront, "front list", feed_taking);
        add_widget(GuiLayerIdMain, GuiDisplayIdBack, "back list", feed_taking);
        add_widget(GuiLayerIdMain, GuiDisplayIdBack, "back other", feed_passing);
        add_callback(GuiLayerIdMain, callback_passing, "main callback");
    });
    send(event_of(InputKeyUp));
    EXPECT_EQ(g_calls.take(), (Names{"front list", "back list", "back other"}));
}

// On one layer, callbacks run newest first, and a consuming one does not stop the older ones. It
// only keeps the event from the Bottom layer.
TEST_F(GuiRouting, CallbacksRunMostRecentFirstAndAllOfThemRun) {
    locked([&] {
        add_callback(GuiLayerIdTop, callback_passing, "first added");
        add_callback(GuiLayerIdTop, callback_taking, "second added");
        add_callback(GuiLayerIdTop, callback_passing_2, "third added");
        add_callback(GuiLayerIdBottom, callback_passing, "bottom");
    });
    send(event_of(InputKeyBack));
    EXPECT_EQ(g_calls.take(), (Names{"third added", "second added", "first added"}));

    // Removing a callback that is not in the list changes nothing.
    locked([&] { gui_layer_remove_input_callback(gui_get_layer(gui(), GuiLayerIdMain), callback_taking); });
    send(event_of(InputKeyBack));
    EXPECT_EQ(g_calls.take(), (Names{"third added", "second added", "first added"}));

    // The first item with the function goes, whatever its context.
    locked([&] { gui_layer_remove_input_callback(gui_get_layer(gui(), GuiLayerIdTop), callback_taking); });
    send(event_of(InputKeyBack));
    // With the only consuming callback gone, the event reaches the Bottom callback after the Top
    // ones.
    EXPECT_EQ(g_calls.take(), (Names{"third added", "first added", "bottom"}));
}

// Widgets are walked depth first in the order they were added. The second child is still fed after
// the grandchild consumed the event, and that consumption keeps the Main callback silent.
TEST_F(GuiRouting, HiddenWidgetsAndTheirChildrenGetNothing) {
    Widget* parent = nullptr;
    locked([&] {
        parent = add_widget(GuiLayerIdMain, GuiDisplayIdFront, "parent", feed_passing);
        Widget* child = named_widget(parent, "child", feed_passing);
        named_widget(child, "grandchild", feed_taking);
        named_widget(parent, "second child", feed_passing);
        // A plain toolkit object between widgets ends the walk there.
        ui_obj_t* plain = ui_obj_create(widget_get_obj(parent));
        named_widget(widget_from_obj(plain), "under plain", feed_taking);
        add_callback(GuiLayerIdMain, callback_passing, "main callback");
    });
    send(event_of(InputKeyDown));
    EXPECT_EQ(g_calls.take(), (Names{"parent", "child", "grandchild", "second child"}));

    // Hiding the parent removes its whole subtree from routing, so nothing consumes the event and
    // the Main callback runs.
    locked([&] { widget_set_visible(parent, false); });
    send(event_of(InputKeyDown));
    EXPECT_EQ(g_calls.take(), (Names{"main callback"}));
    locked([&] { EXPECT_FALSE(widget_is_visible(parent)); });
}

TEST_F(GuiRouting, ScrollFeedScrollsOnShortKeysAndLetsTheEventThrough) {
    Widget* list = nullptr;
    locked([&] {
        list = add_widget(GuiLayerIdMain, GuiDisplayIdBack, "list", nullptr);
        widget_set_height(list, 40);
        ui_obj_set_flex_flow(widget_get_obj(list), UI_FLEX_FLOW_COLUMN);
        for(int i = 0; i < 6; i++) widget_set_height(widget_alloc(list), 20); // 120 px of content
        // Mode On installs the scroll feed, since the list was added with no feed of its own.
        widget_set_scrollbar_mode(list, WidgetScrollBarModeOn);
        add_callback(GuiLayerIdMain, callback_passing, "main callback");
    });
    auto scroll_y = [&] {
        int32_t y = 0;
        locked([&] { y = ui_obj_get_scroll_y(widget_get_obj(list)); });
        return y;
    };
    // Each short Up moves scroll_y 10 px further and each short Down moves it 10 px back. Long
    // presses, raw presses and Ok leave it unchanged, and the event still reaches the Main
    // callback.
    struct Case {
        InputKey key;
        InputType type;
        int32_t scroll_after;
    } cases[] = {
        {InputKeyUp, InputTypeShort, 10},  {InputKeyUp, InputTypeShort, 20},  {InputKeyUp, InputTypeLong, 20},
        {InputKeyUp, InputTypePress, 20},  {InputKeyOk, InputTypeShort, 20},  {InputKeyDown, InputTypeShort, 10},
        {InputKeyDown, InputTypeShort, 0}, {InputKeyDown, InputTypeShort, 0}, // bounded at the top
    };
    for(const Case& c : cases) {
        send(event_of(c.key, c.type));
        EXPECT_EQ(scroll_y(), c.scroll_after) << "key " << int(c.key) << " type " << int(c.type);
        EXPECT_EQ(g_calls.take(), (Names{"main callback"}));
    }
    // Twelve steps would reach 120 px, but the scroll stops at 120 − 40 = 80.
    for(int i = 0; i < 12; i++) send(event_of(InputKeyUp));
    EXPECT_EQ(scroll_y(), 80); // bounded at the bottom: 120 px of content in a 40 px window
    g_calls.take();

    // Mode Off removes the feed; another mode replaces a feed set before.
    locked([&] {
        widget_set_scrollbar_mode(list, WidgetScrollBarModeOff);
        EXPECT_EQ(widget_get_input_feed_callback(list), nullptr);
        widget_set_input_feed_callback(list, feed_taking);
        widget_set_scrollbar_mode(list, WidgetScrollBarModeAuto);
        // The scroll feed has taken the place of feed_taking.
        EXPECT_NE(widget_get_input_feed_callback(list), feed_taking);
    });
}

// The back Main root is 148 px wide, leaving 12 of the 160 columns to the status bar, while the
// System root spans all 160.
TEST(GuiDisplays, BackMainRootLeavesTheStatusBarColumns) {
    gui();
    Widget* panel = nullptr;
    unsigned before = 0;
    locked([&] {
        EXPECT_EQ(widget_get_width(root(GuiLayerIdMain, GuiDisplayIdBack)), 148);
        EXPECT_EQ(widget_get_height(root(GuiLayerIdMain, GuiDisplayIdBack)), 80);
        EXPECT_EQ(widget_get_width(root(GuiLayerIdSystem, GuiDisplayIdBack)), 160);
        EXPECT_EQ(widget_get_width(root(GuiLayerIdMain, GuiDisplayIdFront)), 72);
        panel = widget_alloc(root(GuiLayerIdMain, GuiDisplayIdBack)); // 100 % of the root
        widget_set_background_color(panel, Color{255, 255, 255}, 1.0f);
        // Read under the lock, so any frame counted after this point already contains the panel.
        before = g_back.frames(); // frames are flushed under the lock: the next one is new
    });
    ASSERT_TRUE(runtime_test::wait_for([&] { return g_back.frames() > before; }));
    std::vector<uint8_t> frame = g_back.frame();
    ASSERT_EQ(frame.size(), kBackWidth * kBackHeight);
    // The white panel shows as 255 in columns 0 to 147 and stays 0 in columns 148 to 159, on both
    // the first and last rows.
    for(size_t y : {size_t(0), size_t(79)}) {
        EXPECT_EQ(frame[y * kBackWidth + 0], 255);
        EXPECT_EQ(frame[y * kBackWidth + 147], 255);
        EXPECT_EQ(frame[y * kBackWidth + 148], 0);
        EXPECT_EQ(frame[y * kBackWidth + 159], 0);
    }
    locked([&] { widget_free(panel); });
}

TEST(GuiDisplays, FrontFrameIsBlueGreenRedAndMatchesTheCapture) {
    gui();
    Widget* block = nullptr;
    unsigned before = 0;
    locked([&] {
        block = widget_alloc(root(GuiLayerIdMain, GuiDisplayIdFront));
        widget_set_width(block, 2);
        widget_set_height(block, 1);
        widget_set_pos(block, 3, 2);
        widget_set_background_color(block, Color{0x10, 0x20, 0x30}, 0.5f); // 127 of 255
        before = g_front.frames();
    });
    ASSERT_TRUE(runtime_test::wait_for([&] { return g_front.frames() > before; }));
    std::vector<uint8_t> frame = g_front.frame();
    ASSERT_EQ(frame.size(), kFrontFrameSize);
    std::vector<uint8_t> capture(kFrontFrameSize);
    locked(
        [&] { std::memcpy(capture.data(), gui_display_get_frame_buffer(gui(), GuiDisplayIdFront), kFrontFrameSize); });
    // The frame handed to the display equals the GUI's buffer byte for byte.
    EXPECT_EQ(capture, frame);
    // Pixel (3, 2): blue, green, red, each half of the colour over black.
    const size_t at = (2 * 72 + 3) * 3;
    // 0x30 × 127 / 255 = 23 in integer arithmetic, 0x20 gives 15 and 0x10 gives 7. The tolerance
    // of 1 absorbs rounding.
    EXPECT_NEAR(frame[at + 0], 0x30 * 127 / 255, 1);
    EXPECT_NEAR(frame[at + 1], 0x20 * 127 / 255, 1);
    EXPECT_NEAR(frame[at + 2], 0x10 * 127 / 255, 1);
    EXPECT_EQ(frame[at + 6], 0); // (5, 2) is outside the block
    locked([&] { widget_free(block); });
}

TEST(GuiDeathTest, ProgrammingErrorsStopTheSystem) {
    // The threadsafe style re-runs the test program for each death case instead of forking a
    // process that already has the GUI thread running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"same callback twice",
         [] {
             GuiLayer* layer = gui_get_layer(gui(), GuiLayerIdMain);
             gui_layer_add_input_callback(layer, callback_passing, nullptr);
             // The same function with another context still counts as a duplicate.
             gui_layer_add_input_callback(layer, callback_passing, const_cast<char*>("other context"));
         }},
        {"null callback", [] { gui_layer_add_input_callback(gui_get_layer(gui(), GuiLayerIdMain), nullptr, nullptr); }},
        {"layer id", [] { gui_get_layer(gui(), GuiLayerIdMax); }},
        {"display id", [] { gui_display_get_frame_buffer(gui(), GuiDisplayIdMax); }},
        {"alignment", [] { widget_set_align(root(GuiLayerIdMain, GuiDisplayIdFront), static_cast<Align>(10)); }},
        {"scroll-bar mode",
         [] {
             gui_lock(gui());
             // The lock is taken because widget calls require it, and it is not released because
             // the call ends the process.
             widget_set_scrollbar_mode(widget_alloc(root(GuiLayerIdMain, GuiDisplayIdFront)),
                                       static_cast<WidgetScrollBarMode>(4));
         }},
        {"null widget", [] { widget_set_visible(nullptr, true); }},
    };
    for(const Case& c : cases) {
        // Each call must end the process with code 99 and print "quon_check failed" to its error
        // output.
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(99), "quon_check failed") << c.name;
    }
}

} // namespace
