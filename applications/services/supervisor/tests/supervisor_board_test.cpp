// The supervisor on a virtual board with the real power, display, GUI, storage and intercom
// services below it. Battery events and link faults are published on the power and intercom
// services' own channels, as those services publish them; keys go through the input events
// channel and the GUI's routing. What the panels say, whether they lock the keys and which keys
// reach an application's layer are read back under the GUI lock. (The OK actions reformat the
// card and reboot the board: the system tests cover them.)

#include "../supervisor_i.h"

#include <back_display.h>
#include <front_display.h>
#include <light_sensor.h>

#include <card_fixture.h>

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct World {
    board::VirtualBoard* board = nullptr;
    Gui* gui = nullptr;
    Power* power = nullptr;
    Intercom* intercom = nullptr;
    QuonPubSub* input_events = nullptr;
    std::atomic<Supervisor*> supervisor{nullptr};
    std::filesystem::path dir;
    // Keys seen first on the System layer (all of them) and on the Main layer (those let through).
    std::atomic<unsigned> routed{0};
    std::mutex mutex;
    std::vector<InputEvent> reached_main;
};

World& world() {
    static World w;
    return w;
}

void start(const char* name, const char* appid, size_t stack, QuonThreadCallback entry) {
    QuonThread* thread = quon_thread_alloc_service(name, stack, entry, nullptr);
    quon_thread_set_appid(thread, appid);
    quon_thread_start(thread);
}

int32_t supervisor_thread(void*) {
    Supervisor* supervisor = supervisor_alloc();
    world().supervisor = supervisor;
    quon_event_loop_run(supervisor->event_loop);
    return 0;
}

bool count_routed(const InputEvent*, void*) {
    world().routed++;
    return false;
}

bool record_main(const InputEvent* event, void*) {
    std::lock_guard<std::mutex> guard(world().mutex);
    world().reached_main.push_back(*event);
    return true;
}

// Services never end: they run for the whole program, which leaves without tearing them down.
class Services : public ::testing::Environment {
public:
    void SetUp() override {
        World& w = world();
        quon_test::runtime_start();
        w.board = card_board_power_on("supervisor_board_test", &w.dir);
        ASSERT_NE(w.board, nullptr);
        quon_hal_init_early();
        quon_hal_init();
        ASSERT_NE(card_storage_start(w.dir / "sd.img"), nullptr);
        quon_record_create(RECORD_LIGHT_SENSOR_EVENTS, quon_pubsub_alloc());
        w.input_events = quon_pubsub_alloc();
        quon_record_create(RECORD_INPUT_EVENTS, w.input_events);
        start("IntercomSrv", "intercom", 2048, intercom_srv);
        start("PowerSrv", "power_srv", 2048, power_srv_app);
        start("FrontDisplaySrv", "front_display", 4096, front_display_srv);
        start("BackDisplaySrv", "back_display", 4096, back_display_srv);
        start("Gui", "gui", 8192, gui_srv);
        w.gui = static_cast<Gui*>(quon_record_open(RECORD_GUI));
        w.power = static_cast<Power*>(quon_record_open(RECORD_POWER));
        w.intercom = static_cast<Intercom*>(quon_record_open(RECORD_INTERCOM));
        start("Supervisor", "supervisor", 4096, supervisor_thread);
        ASSERT_TRUE(eventually([&] { return w.supervisor.load() != nullptr; }, 20));
        // Added after the supervisor's callback, so called before it on the System layer.
        gui_lock(w.gui);
        gui_layer_add_input_callback(gui_get_layer(w.gui, GuiLayerIdSystem), count_routed, nullptr);
        gui_layer_add_input_callback(gui_get_layer(w.gui, GuiLayerIdMain), record_main, nullptr);
        gui_unlock(w.gui);
    }

    void TearDown() override {
        const bool passed = ::testing::UnitTest::GetInstance()->Passed();
        std::filesystem::remove_all(world().dir);
        std::printf("[  %s  ] (leaving with the services running)\n", passed ? "PASSED" : "FAILED");
        std::fflush(stdout);
        std::_Exit(passed ? 0 : 1);
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Services);

struct Shown {
    uint32_t warnings = 0;
    std::string front; // empty while no panel is shown
    std::string back;
    bool locked = false;
};

Shown shown() {
    World& w = world();
    Supervisor* supervisor = w.supervisor.load();
    Shown s;
    gui_lock(w.gui);
    s.warnings = supervisor->gui.current_warnings;
    if(supervisor->gui.front_label) s.front = label_get_text(supervisor->gui.front_label);
    if(supervisor->gui.back_label) s.back = label_get_text(supervisor->gui.back_label);
    s.locked = supervisor->gui.input_locked;
    gui_unlock(w.gui);
    return s;
}

bool front_is(const std::string& text) {
    return shown().front == text;
}

void power_event(PowerEventType type) {
    PowerEvent event = {static_cast<uint8_t>(type)};
    quon_pubsub_publish(power_get_pubsub(world().power), &event);
}

void link_fault(const char* message) {
    IntercomEvent event = {IntercomEventTypeError, message};
    quon_pubsub_publish(intercom_get_pubsub(world().intercom), &event);
}

// The keys of `events` that got past the System layer; waits until the GUI has routed them all.
std::vector<InputKey> keys_through(const std::vector<InputEvent>& events) {
    World& w = world();
    {
        std::lock_guard<std::mutex> guard(w.mutex);
        w.reached_main.clear();
    }
    const unsigned before = w.routed.load();
    for(InputEvent event : events) quon_pubsub_publish(w.input_events, &event);
    EXPECT_TRUE(eventually([&] { return w.routed.load() >= before + events.size(); }, 5));
    std::vector<InputKey> keys;
    std::lock_guard<std::mutex> guard(w.mutex);
    for(const InputEvent& event : w.reached_main) keys.push_back(static_cast<InputKey>(event.key));
    return keys;
}

InputEvent key(InputKey key, InputType type) {
    InputEvent event = {};
    event.key = key;
    event.type = type;
    return event;
}

int countdown(const std::string& front) {
    int seconds = -1;
    std::sscanf(front.c_str(), "Connect charger\nPower off in %d sec.", &seconds);
    return seconds;
}

const char* text_of(SupervisorWarningType type) {
    return supervisor_warnings[type].front_text;
}

TEST(SupervisorWarningTable, LowestActiveBitIsShown) {
    struct Case {
        uint32_t warnings;
        SupervisorWarningType shown;
    };
    for(const Case& c : {Case{0, SupervisorWarningTypeMax}, Case{1U << 5, SupervisorWarningTypeBatteryLow},
                         Case{(1U << 5) | (1U << 1), SupervisorWarningTypeBatteryCritical},
                         Case{(1U << 6) | (1U << 2), SupervisorWarningTypeStorageNoPartitions},
                         Case{0x7F, SupervisorWarningTypeBatteryNotReady}, Case{1U << 7, SupervisorWarningTypeMax}}) {
        EXPECT_EQ(supervisor_warning_shown(c.warnings), c.shown) << std::hex << c.warnings;
    }
    // Locking and actions: every storage warning offers its format, only the battery-missing,
    // storage and link warnings lock the keys.
    const SupervisorGuiOkCb actions[] = {
        nullptr, nullptr, supervisor_make_filesystem, supervisor_format_backup, supervisor_format_external,
        nullptr, nullptr};
    const bool locked[] = {true, false, true, true, true, false, true};
    for(int type = 0; type < SupervisorWarningTypeMax; type++) {
        EXPECT_EQ(supervisor_warnings[type].ok_callback, actions[type]) << type;
        EXPECT_EQ(supervisor_warnings[type].input_locked, locked[type]) << type;
    }
}

// Low for 5 s on its own; low with critical shows critical; the countdown pauses while the
// battery is missing and goes on where it stopped; the battery's recovery clears everything.
TEST(SupervisorBoard, BatteryWarningsInOrderOfImportance) {
    ASSERT_EQ(shown().warnings, 0u) << "a fresh board with its battery and card has nothing to say";

    power_event(PowerEventBatteryLowStart);
    ASSERT_TRUE(eventually([] { return front_is("Battery low"); }));
    EXPECT_EQ(shown().back, "Battery low");
    EXPECT_FALSE(shown().locked);
    // Removed after 5 s without the power service ending the low state.
    EXPECT_TRUE(eventually([] { return shown().warnings == 0 && shown().front.empty(); }, 10));

    power_event(PowerEventBatteryLowStart);
    power_event(PowerEventBatteryCriticalStart);
    ASSERT_TRUE(eventually([] { return countdown(shown().front) == 28; }, 10)) << shown().front;
    const Shown critical = shown();
    EXPECT_EQ(critical.back, "Battery critical\nPlease connect charger\nPower off in 28 sec.");
    EXPECT_FALSE(critical.locked);

    // Missing battery: its panel wins and the countdown does not advance below it.
    const int before_pause = countdown(shown().front);
    power_event(PowerEventBatteryNotPresent);
    ASSERT_TRUE(eventually([] { return front_is(text_of(SupervisorWarningTypeBatteryNotReady)); }));
    EXPECT_EQ(shown().back, supervisor_warnings[SupervisorWarningTypeBatteryNotReady].back_text);
    EXPECT_TRUE(shown().locked);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(shown().front, text_of(SupervisorWarningTypeBatteryNotReady)) << "the countdown wrote over the panel";

    // Back to the critical panel: first its table text, then the count from where it paused (at
    // most one tick may have come between the last look and the pause).
    power_event(PowerEventBatteryPresent);
    ASSERT_TRUE(eventually([] { return countdown(shown().front) >= 0; }));
    ASSERT_TRUE(eventually([] { return countdown(shown().front) < 30; }, 3));
    EXPECT_GE(countdown(shown().front), before_pause - 2) << "the countdown went on while the battery was missing";

    power_event(PowerEventBatteryCriticalStop);
    EXPECT_TRUE(eventually([] { return shown().warnings == 0 && shown().front.empty() && shown().back.empty(); }, 10));
    EXPECT_FALSE(shown().locked);
}

// Runs last: a link fault is never cleared.
TEST(SupervisorBoard, LinkFaultTextAndLockedKeys) {
    const std::vector<InputEvent> keys = {key(InputKeyOk, InputTypePress), key(InputKeyOk, InputTypeShort),
                                          key(InputKeyBack, InputTypeShort), key(InputKeyUp, InputTypeShort)};
    const std::vector<InputKey> all = {InputKeyOk, InputKeyOk, InputKeyBack, InputKeyUp};
    EXPECT_EQ(keys_through(keys), all) << "no warning: every key reaches the application";
    power_event(PowerEventBatteryLowStart);
    ASSERT_TRUE(eventually([] { return front_is("Battery low"); }));
    EXPECT_EQ(keys_through(keys), all) << "the low-battery panel does not lock the keys";
    power_event(PowerEventBatteryLowStop);
    ASSERT_TRUE(eventually([] { return shown().warnings == 0; }));

    link_fault("Other side has died");
    ASSERT_TRUE(eventually([] { return front_is(text_of(SupervisorWarningTypeIntercomError)); }));
    EXPECT_EQ(shown().back, "Intercom error\nPlease update firmware\n\"Other side has died\"");
    EXPECT_TRUE(shown().locked);
    EXPECT_EQ(keys_through(keys), std::vector<InputKey>{}) << "a locking panel without an action swallows OK too";

    // A fault while a more important panel is shown leaves that panel's text; when the link's
    // panel comes back it has its table text.
    power_event(PowerEventBatteryNotPresent);
    ASSERT_TRUE(eventually([] { return front_is(text_of(SupervisorWarningTypeBatteryNotReady)); }));
    link_fault("Corrupted frame received");
    power_event(PowerEventBatteryLowStart); // processed after the fault: the fault is done by then
    ASSERT_TRUE(eventually([] { return (shown().warnings & (1U << SupervisorWarningTypeBatteryLow)) != 0; }));
    EXPECT_EQ(shown().back, supervisor_warnings[SupervisorWarningTypeBatteryNotReady].back_text);
    // Then the low-battery panel for its 5 s, then the link's.
    power_event(PowerEventBatteryPresent);
    ASSERT_TRUE(eventually([] { return front_is(text_of(SupervisorWarningTypeIntercomError)); }, 10));
    EXPECT_EQ(shown().back, "Intercom error\nPlease update firmware");
    EXPECT_EQ(keys_through(keys), std::vector<InputKey>{});
}

} // namespace
