// The canvas application on a virtual board: the real GUI service over the real display
// services, the storage service on the board's card for image files. Each test starts the
// application in its own thread as the loader does, draws through canvas_show_elements from
// the test's thread (as the HTTP server's thread would), and watches the Main layer's roots,
// the GUI's frame buffer, the record "CANVAS" and the thread's end. Times are the core's ticks.

#include "../canvas_app_i.h"

#include <back_display.h>
#include <front_display.h>
#include <light_sensor.h>
#include <power.h>

#include <board_fixture.h>
#include <card_fixture.h>

#include <core/kernel.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Shared state built once by the Services environment and read by every test: the board, its
// storage, the GUI record and the input pubsub that tests publish key events on.
struct World {
    board::VirtualBoard* board = nullptr;
    Storage* storage = nullptr;
    Gui* gui = nullptr;
    QuonPubSub* input_events = nullptr;
    std::filesystem::path dir;
};

World& world() {
    static World w;
    return w;
}

// Starts a service thread with an app id and never keeps the handle, since services are never
// stopped.
void start_service(const char* name, const char* appid, size_t stack, QuonThreadCallback entry) {
    QuonThread* thread = quon_thread_alloc_service(name, stack, entry, nullptr);
    quon_thread_set_appid(thread, appid);
    quon_thread_start(thread);
}

// Services never end: the program leaves with them running.
class Services : public ::testing::Environment {
public:
    void SetUp() override {
        World& w = world();
        quon_test::runtime_start();
        // Powers the virtual board and fills dir with the folder that holds its card image;
        // TearDown removes that folder.
        w.board = card_board_power_on("canvas_app_test", &w.dir);
        ASSERT_NE(w.board, nullptr);
        quon_hal_init_early();
        quon_hal_init();
        w.storage = card_storage_start(w.dir / "sd.img");
        ASSERT_NE(w.storage, nullptr);
        // Both event records exist before any service thread starts; the test keeps the input
        // pubsub so it can publish Back presses itself.
        quon_record_create(RECORD_LIGHT_SENSOR_EVENTS, quon_pubsub_alloc());
        w.input_events = quon_pubsub_alloc();
        quon_record_create(RECORD_INPUT_EVENTS, w.input_events);
        start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        start_service("FrontDisplaySrv", "front_display", 4096, front_display_srv);
        start_service("BackDisplaySrv", "back_display", 4096, back_display_srv);
        start_service("Gui", "gui", 8192, gui_srv);
        w.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
    }

    // std::_Exit ends the program without running destructors or joining the service threads, and
    // turns the overall result into the exit status (0 when every test passed, 1 otherwise).
    void TearDown() override {
        const bool passed = ::testing::UnitTest::GetInstance()->Passed();
        std::filesystem::remove_all(world().dir);
        std::printf("[  %s  ] (leaving with the services running)\n", passed ? "PASSED" : "FAILED");
        std::fflush(stdout);
        std::_Exit(passed ? 0 : 1);
    }
};

// Registered once at static initialisation; Google Test owns the environment and runs its SetUp
// before the first test.
[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Services);

// One drawn element, as the HTTP API builds it.
struct El {
    std::string id;
    CanvasElementType type;
    // For an image element this is the path that show passes to quon_string_alloc_set_str; for a
    // text element it becomes text_str.
    std::string content; // text, or the image path
    // Lifetime as the tests use it: a timeout of 1 is expected to last at least 1000 ticks, and 0
    // means the element stays.
    uint32_t timeout = 0;
    uint16_t x = 0, y = 0;
    GuiDisplayId display = GuiDisplayIdFront;
};

El text(std::string id, std::string text, uint32_t timeout = 0, GuiDisplayId display = GuiDisplayIdFront) {
    return El{std::move(id), CanvasElementTypeText, std::move(text), timeout, 0, 0, display};
}

El image(std::string id, std::string path, uint32_t timeout = 0) {
    return El{std::move(id), CanvasElementTypeImage, std::move(path), timeout};
}

// Copies with malloc because canvas_elements_array_clear releases element_id and text_str with
// free.
char* dup(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The application as the loader runs it, and the record it publishes.
class Canvas : public ::testing::Test {
protected:
    void SetUp() override {
        // A record left from an earlier test would mean that test's application thread never
        // ended.
        ASSERT_FALSE(quon_record_exists(RECORD_CANVAS));
        thread_ = quon_thread_alloc_ex("Canvas", 2048, canvas_app, nullptr);
        quon_thread_set_appid(thread_, "canvas");
        quon_thread_start(thread_);
        // The test holds this record the way the HTTP handler does during its call; tests that
        // expect the application to end close it first.
        canvas_ = static_cast<CanvasApp*>(quon_record_open(RECORD_CANVAS));
    }

    void TearDown() override {
        if(canvas_) close_record();
        if(thread_) {
            // Signals only a thread that is still running, then joins and frees it in every case.
            if(quon_thread_get_state(thread_) != QuonThreadStateStopped) quon_thread_signal(thread_, 0, nullptr);
            quon_thread_join(thread_);
            quon_thread_free(thread_);
        }
        // Every element the test drew must be gone from both screens once the application has
        // ended.
        EXPECT_EQ(children(GuiDisplayIdFront) + children(GuiDisplayIdBack), 0U) << "left on the screens";
    }

    void close_record() {
        quon_record_close(RECORD_CANVAS);
        canvas_ = nullptr;
    }

    // Builds the request as the HTTP API does and returns canvas_show_elements's result; the array
    // and every string in it are freed right after the call, whatever that result.
    bool show(const char* app_id, const std::vector<El>& elements) {
        CanvasElementsArray array;
        canvas_elements_array_init(array);
        for(const El& el : elements) {
            CanvasElement* element = canvas_elements_array_push_new(array);
            element->element_id = dup(el.id);
            element->timeout = el.timeout;
            element->x = el.x;
            element->y = el.y;
            element->display = el.display;
            element->type = el.type;
            if(el.type == CanvasElementTypeImage)
                element->file_path = quon_string_alloc_set_str(el.content.c_str());
            else
                element->text_str = dup(el.content);
        }
        const bool ok = canvas_show_elements(canvas_, app_id, array);
        canvas_elements_array_clear(array);
        return ok;
    }

    // Runs `body` in a runtime thread (widget calls and the storage API need one).
    template <typename Body>
    void in_thread(Body body) {
        quon_test::runtime_start();
        run_in_quon_thread(body);
    }

    // The Main layer's root object on one display; callers must hold the GUI lock.
    static ui_obj_t* root(GuiDisplayId display) {
        return widget_get_obj(gui_layer_get_root_widget(gui_get_layer(world().gui, GuiLayerIdMain), display));
    }

    // Takes the GUI lock so the count is not read while the GUI thread changes the tree.
    static uint32_t children(GuiDisplayId display) {
        gui_lock(world().gui);
        const uint32_t count = ui_obj_get_child_count(root(display));
        gui_unlock(world().gui);
        return count;
    }

    // The texts of the labels on a display, in creation order.
    static std::vector<std::string> texts(GuiDisplayId display) {
        std::vector<std::string> result;
        gui_lock(world().gui);
        for(uint32_t i = 0; i < ui_obj_get_child_count(root(display)); i++) {
            ui_obj_t* child = ui_obj_get_child(root(display), static_cast<int32_t>(i));
            if(std::strcmp(ui_obj_get_class(child)->name, "label_module") == 0)
                result.push_back(label_get_text(reinterpret_cast<Label*>(widget_from_obj(child))));
        }
        gui_unlock(world().gui);
        return result;
    }

    // True only once the application's thread has returned.
    bool ended() { return quon_thread_get_state(thread_) == QuonThreadStateStopped; }

    QuonThread* thread_ = nullptr;
    CanvasApp* canvas_ = nullptr;
};

TEST_F(Canvas, RedrawnElementChangesInPlaceAndBecomesPermanent) {
    in_thread([&] {
        const uint32_t start = quon_get_tick();
        ASSERT_TRUE(show("client", {text("A", "first", 4)}));
        EXPECT_EQ(texts(GuiDisplayIdFront), std::vector<std::string>{"first"});
        quon_delay_ms(1000);
        // Other text, no lifetime: the same label, new text, and no end any more.
        ASSERT_TRUE(show("client", {text("A", "second", 0)}));
        EXPECT_EQ(texts(GuiDisplayIdFront), std::vector<std::string>{"second"});
        EXPECT_EQ(children(GuiDisplayIdFront), 1U);
        while(quon_get_tick() - start < 5000) quon_delay_ms(50);
        EXPECT_EQ(texts(GuiDisplayIdFront), std::vector<std::string>{"second"});
        EXPECT_FALSE(ended());
        // Drawn again with a lifetime, the lifetime starts again from now.
        const uint32_t again = quon_get_tick();
        ASSERT_TRUE(show("client", {text("A", "third", 1)}));
        close_record();
        // The application may end only after the record is closed and A's new 1-second lifetime
        // runs out, so the end comes at least 1000 ticks after the third draw.
        ASSERT_TRUE(runtime_test::wait_for([&] { return ended(); }, 5000));
        EXPECT_GE(quon_get_tick() - again, 1000U);
        EXPECT_FALSE(quon_record_exists(RECORD_CANVAS));
    });
}

TEST_F(Canvas, TypeChangeIsRefusedAndLaterElementsAreNotApplied) {
    in_thread([&] {
        ASSERT_TRUE(show("client", {text("A", "words")}));
        // Elements are applied in order: B is drawn, A's change from text to image fails the whole
        // request, and C is never reached.
        EXPECT_FALSE(show("client", {text("B", "before"), image("A", "/ext/assets/client/a.bin"), text("C", "after")}));
        EXPECT_EQ(texts(GuiDisplayIdFront), (std::vector<std::string>{"words", "before"}));
        EXPECT_EQ(children(GuiDisplayIdFront), 2U);
        // The other way round too.
        ASSERT_TRUE(show("client", {image("I", "/ext/assets/client/missing.bin")}));
        EXPECT_FALSE(show("client", {text("I", "text now")}));
        // The three children are the labels "words" and "before" and the image I, which was
        // created although its file is missing.
        EXPECT_EQ(children(GuiDisplayIdFront), 3U);
        // An empty request changes nothing and succeeds.
        EXPECT_TRUE(show("client", {}));
    });
}

TEST_F(Canvas, ElementsExpireInTurnAndTheLastEndsTheApplication) {
    in_thread([&] {
        const uint32_t start = quon_get_tick();
        // A lives 2 seconds on the front, B 4 seconds on the back, so the front empties first and
        // the back last.
        ASSERT_TRUE(show("client", {text("A", "two", 2), text("B", "four", 4, GuiDisplayIdBack)}));
        EXPECT_EQ(children(GuiDisplayIdFront), 1U);
        EXPECT_EQ(children(GuiDisplayIdBack), 1U);
        // The front must empty no earlier than 2000 ticks after the draw.
        ASSERT_TRUE(runtime_test::wait_for([&] { return children(GuiDisplayIdFront) == 0; }, 6000));
        const uint32_t first_gone = quon_get_tick() - start;
        EXPECT_GE(first_gone, 2000U);
        EXPECT_EQ(children(GuiDisplayIdBack), 1U) << "the 4 s element outlives the 2 s one";
        EXPECT_FALSE(ended());
        close_record(); // as the HTTP handler does after its call
        // The thread ends only after both the record is closed and B expires, so at least 4000
        // ticks after the first draw.
        ASSERT_TRUE(runtime_test::wait_for([&] { return ended(); }, 6000));
        EXPECT_GE(quon_get_tick() - start, 4000U);
        EXPECT_EQ(children(GuiDisplayIdBack), 0U);
        EXPECT_FALSE(quon_record_exists(RECORD_CANVAS));
    });
}

TEST_F(Canvas, AnotherClientIsRefusedWhileTheFirstOwnsTheCanvas) {
    in_thread([&] {
        ASSERT_TRUE(show("first", {text("A", "mine")}));
        // The first app id to draw owns the canvas; another id is refused even for an empty
        // request, and nothing it sent is drawn.
        EXPECT_FALSE(show("second", {text("B", "theirs")}));
        EXPECT_FALSE(show("second", {}));
        EXPECT_EQ(texts(GuiDisplayIdFront), std::vector<std::string>{"mine"});
        EXPECT_TRUE(show("first", {text("B", "also mine")}));
        EXPECT_EQ(children(GuiDisplayIdFront), 2U);
    });
}

TEST_F(Canvas, ShortBackEndsTheApplicationAndRemovesEverything) {
    in_thread([&] {
        // The 30-second element would outlive the test, so only the Back press can end the
        // application here.
        ASSERT_TRUE(
            show("client", {text("F", "front"), text("B", "back", 0, GuiDisplayIdBack), text("T", "timed", 30)}));
        close_record();
        // A long Back is not a short one.
        InputEvent event = {InputKeyBack, InputTypeLong, 0, 0};
        quon_pubsub_publish(world().input_events, &event);
        quon_delay_ms(200);
        EXPECT_FALSE(ended());
        event.type = InputTypeShort;
        // The short Back ends the application and takes every element with it, timed or not, on
        // both displays.
        quon_pubsub_publish(world().input_events, &event);
        ASSERT_TRUE(runtime_test::wait_for([&] { return ended(); }));
        EXPECT_EQ(children(GuiDisplayIdFront), 0U);
        EXPECT_EQ(children(GuiDisplayIdBack), 0U);
        EXPECT_FALSE(quon_record_exists(RECORD_CANVAS));
    });
}

TEST_F(Canvas, LoaderStopEndsTheApplication) {
    in_thread([&] {
        ASSERT_TRUE(show("client", {text("F", "front")}));
        close_record();
        // The loader's stop is the thread signal with code 0, the same one TearDown sends.
        EXPECT_TRUE(quon_thread_signal(thread_, 0, nullptr));
        ASSERT_TRUE(runtime_test::wait_for([&] { return ended(); }));
        EXPECT_FALSE(quon_record_exists(RECORD_CANVAS));
    });
}

TEST_F(Canvas, LifetimeEventForAnExpiredElementIsIgnored) {
    in_thread([&] {
        ASSERT_TRUE(show("client", {text("P", "stays"), text("A", "brief", 1)}));
        ASSERT_TRUE(runtime_test::wait_for([&] { return children(GuiDisplayIdFront) == 1; }));
        // Lifetime events that were still queued when A expired.
        for(uint32_t timeout : {1U, 0U}) {
            char* id = dup("A");
            CanvasAppQueueEvent event = {CanvasAppEventSetTimeout, id, timeout};
            ASSERT_EQ(quon_message_queue_put(canvas_->event_queue, &event, QuonWaitForever), QuonStatusOk);
        }
        // A new permanent A does not take a lifetime meant for the old one.
        ASSERT_TRUE(show("client", {text("A", "new")}));
        // A lifetime meant for the expired A, queued after the new permanent A is drawn; after
        // 1500 ticks the new A is still shown.
        CanvasAppQueueEvent stale = {CanvasAppEventSetTimeout, dup("A"), 1};
        ASSERT_EQ(quon_message_queue_put(canvas_->event_queue, &stale, QuonWaitForever), QuonStatusOk);
        quon_delay_ms(1500);
        EXPECT_EQ(texts(GuiDisplayIdFront), (std::vector<std::string>{"stays", "new"}));
        EXPECT_FALSE(ended());
    });
}

TEST_F(Canvas, ManyTimedElementsInOneRequest) {
    // More lifetimes than the event queue holds: the request must not wait on itself.
    in_thread([&] {
        std::vector<El> elements;
        // Forty elements, each with a 1-second lifetime: more than the event queue holds, so the
        // request would stall if it waited for room that only the application's own thread can
        // free.
        for(int i = 0; i < 40; i++) elements.push_back(text("E" + std::to_string(i), std::to_string(i), 1));
        ASSERT_TRUE(show("client", elements));
        EXPECT_EQ(children(GuiDisplayIdFront), 40U);
        close_record();
        ASSERT_TRUE(runtime_test::wait_for([&] { return ended(); }));
    });
}

TEST_F(Canvas, ImagesComeOnlyFromTheAssetsFolder) {
    // A 4 × 4 RGB888 picture, all red.
    std::vector<uint8_t> bin = {0x19, UI_COLOR_FORMAT_RGB888, 0, 0, 4, 0, 4, 0, 12, 0, 0, 0};
    // Sixteen pixels of three bytes each after the header: a 4 × 4 image, 48 bytes of pixel data.
    for(int i = 0; i < 16; i++) bin.insert(bin.end(), {0, 0, 255});
    in_thread([&] {
        Storage* storage = world().storage;
        for(const char* path : {"/ext/assets/client/red_4x4.bin", "/ext/secret/red_4x4.bin"}) {
            storage_test_make_parents(storage, path);
            storage_test_write(storage, path, bin.data(), bin.size());
        }
        El red = image("R", "/ext/assets/client/red_4x4.bin");
        red.x = 10;
        red.y = 4;
        ASSERT_TRUE(show("client", {red}));
        auto pixel = [&](int x, int y) {
            gui_lock(world().gui);
            // The frame buffer is 72 pixels wide with 3 bytes per pixel: pixel (11, 5) starts at
            // byte (5 × 72 + 11) × 3 = 1113.
            const uint8_t* p = gui_display_get_frame_buffer(world().gui, GuiDisplayIdFront) + (y * 72 + x) * 3;
            const uint32_t bgr = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            gui_unlock(world().gui);
            return bgr;
        };
        // The image is placed at (10, 4) and covers x 10–13 and y 4–7, so (11, 5) is inside it and
        // shows the stored bytes 0, 0, 255; (9, 5) lies just left of it and stays black.
        EXPECT_TRUE(runtime_test::wait_for([&] { return pixel(11, 5) == 0x0000FFU; }));
        EXPECT_EQ(pixel(9, 5), 0U);

        // Refused paths: the element fails, nothing is created for it.
        for(const char* path : {"/ext/assets/../secret/red_4x4.bin", "/ext/assets/client/../../secret/red_4x4.bin",
                                "/ext/secret/red_4x4.bin", "/ext/assetsx/red_4x4.bin"}) {
            // Two paths climb out of the folder with "..", one lies outside it and one only starts
            // with its name; all are refused before any widget is created.
            EXPECT_FALSE(show("client", {image("X", path)})) << path;
            // The one child left is the red image drawn above.
            EXPECT_EQ(children(GuiDisplayIdFront), 1U) << path;
        }
        // A missing file inside the folder shows the load-error picture and counts as drawn.
        EXPECT_TRUE(show("client", {image("M", "/ext/assets/client/none.bin")}));
        // The image M is created although its file is missing, adding a second child.
        EXPECT_EQ(children(GuiDisplayIdFront), 2U);
    });
}

TEST(CanvasPath, OnlyNamesInsideTheAssetsFolder) {
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"/ext/assets/app/pic.bin", true},
        {"/ext/assets/app/sub/pic.png", true},
        {"/ext/assets/app/..pic.bin", true},
        {"/ext/assets/pic.bin", true},
        {"/ext/assets", false},
        {"/ext/assets/", false},
        {"/ext/assetsx/pic.bin", false},
        {"/ext/assets/../data/pic.bin", false},
        {"/ext/assets/app/..", false},
        {"/ext/assets/app/./pic.bin", false},
        {"/ext/assets/app//pic.bin", false},
        {"/ext/assets/app/pic.bin/", false},
        {"/ext/assets/app\\..\\..\\pic.bin", false},
        {"/int/assets/app/pic.bin", false},
        {"ext/assets/app/pic.bin", false},
        {"", false},
    };
    // Checks canvas_path_is_allowed alone, with no GUI or storage involved; each failure message
    // names the path.
    for(const Case& c : cases) EXPECT_EQ(canvas_path_is_allowed(c.path), c.allowed) << c.path;
}

} // namespace
