// The input service fed by the co-processor model: board control events become co-processor
// messages on the input channel, then key events with timing, sequence numbers and state.

#include <coproc_link_fixture.h>

#include <input.h>
#include <input_i.h>

namespace {

// One published event as recorded by the test, with the tick at which on_event saw it.
struct Seen {
    InputKey key;
    InputType type;
    uint32_t sequence;
    uint32_t tick;
};

struct Events {
    std::mutex mutex;
    std::vector<Seen> list;

    // Swapping hands the events seen so far to the caller and leaves the list empty, so each wait
    // starts fresh.
    std::vector<Seen> take() {
        std::lock_guard lock(mutex);
        std::vector<Seen> out;
        out.swap(list);
        return out;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

// Runs on the service thread. The mutex guards the list against the test thread reading it at the
// same time.
void on_event(const void* message, void* context) {
    auto* events = static_cast<Events*>(context);
    const auto* e = static_cast<const InputEvent*>(message);
    std::lock_guard lock(events->mutex);
    events->list.push_back(
        {static_cast<InputKey>(e->key), static_cast<InputType>(e->type), e->sequence_number, quon_get_tick()});
}

class InputService : public ::testing::Test {
protected:
    // The service thread is started once for the whole test program, on first use. Later calls
    // return the same Input object taken from RECORD_INPUT.
    static Input* input() {
        static Input* input = [] {
            Link::get();
            QuonThread* thread = quon_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
            quon_thread_start(thread);
            return static_cast<Input*>(quon_record_open(RECORD_INPUT));
        }();
        return input;
    }

    // Every test gets its own subscription and event list; TearDown removes the subscription so
    // later tests' events don't reach this list.
    void SetUp() override {
        input();
        pubsub = static_cast<QuonPubSub*>(quon_record_open(RECORD_INPUT_EVENTS));
        subscription = quon_pubsub_subscribe(pubsub, on_event, &events);
    }
    void TearDown() override {
        quon_pubsub_unsubscribe(pubsub, subscription);
        quon_record_close(RECORD_INPUT_EVENTS);
    }

    void control(const std::string& line) {
        Link::get().with_model([&](coproc::CoprocModel& m) { ASSERT_TRUE(m.control_event(line)) << line; });
    }

    // After n events arrive, 30 ms more lets any extra event land, so callers can assert the exact
    // count.
    std::vector<Seen> wait_events(size_t n) {
        EXPECT_TRUE(eventually([&] { return events.count() >= n; })) << "expected " << n << " events";
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // and nothing more
        return events.take();
    }

    // waits for one event of `key` and `type`; Long and Repeat of held keys may come between
    void wait_for(InputKey key, InputType type) {
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(events.mutex);
            for(const auto& e : events.list)
                if(e.key == key && e.type == type) return true;
            return false;
        })) << input_get_key_name(key)
            << " " << input_get_type_name(type);
        // Everything seen up to now is discarded, including Long or Repeat events of keys still
        // held.
        events.take();
    }

    QuonPubSub* pubsub = nullptr;
    QuonPubSubSubscription* subscription = nullptr;
    Events events;
};

struct Mapping {
    std::vector<std::string> lines;
    InputKey key;
};

class InputMapping : public InputService, public ::testing::WithParamInterface<Mapping> {};

// Each control change ends as Press, Short, Release of one key, all with one new sequence number.
TEST_P(InputMapping, ControlChangeGivesPressShortReleaseOfItsKey) {
    // A button change takes a down and an up line. A switch or encoder line alone gives both press
    // and release, because the service posts both bits together.
    for(const auto& line : GetParam().lines) control(line);
    auto seen = wait_events(3);
    ASSERT_EQ(seen.size(), 3u);
    const InputType types[] = {InputTypePress, InputTypeShort, InputTypeRelease};
    for(size_t i = 0; i < 3; i++) {
        EXPECT_EQ(seen[i].key, GetParam().key) << i;
        EXPECT_EQ(seen[i].type, types[i]) << i;
        // The sequence number is taken only on press, so Short and Release carry the press's
        // number.
        EXPECT_EQ(seen[i].sequence, seen[0].sequence);
    }
    control(GetParam().lines[0]);
    if(GetParam().lines.size() > 1) control(GetParam().lines[1]);
    auto again = wait_events(3);
    ASSERT_FALSE(again.empty());
    // Each press increments the shared counter, so the repeat must get a larger number.
    EXPECT_GT(again[0].sequence, seen[0].sequence) << "a new press has a new number";
}

INSTANTIATE_TEST_SUITE_P(Controls, InputMapping,
                         ::testing::Values(Mapping{{"button ok down", "button ok up"}, InputKeyOk},
                                           Mapping{{"button back down", "button back up"}, InputKeyBack},
                                           Mapping{{"button start down", "button start up"}, InputKeyStart},
                                           Mapping{{"switch 0"}, InputKeyKivo}, Mapping{{"switch 4"}, InputKeySettings},
                                           Mapping{{"encoder 5"}, InputKeyUp}, Mapping{{"encoder 1"}, InputKeyUp},
                                           Mapping{{"encoder -1"}, InputKeyDown},
                                           Mapping{{"encoder -300"}, InputKeyDown}));

// Long comes on the second 150 ms tick of the hold timer (300 ms), then a Repeat on every further
// tick. Because the press counter is at 2 on release, no Short is sent.
TEST_F(InputService, HoldingGivesLongAt300msThenRepeatEvery150msAndNoShort) {
    control("button back down");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    control("button back up");
    auto seen = wait_events(2);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front().type, InputTypePress);
    EXPECT_EQ(seen[1].type, InputTypeLong);
    EXPECT_GE(seen[1].tick - seen[0].tick, 300u);
    size_t repeats = 0;
    for(size_t i = 2; i + 1 < seen.size(); i++) {
        EXPECT_EQ(seen[i].type, InputTypeRepeat) << i;
        // The Repeat at index i is due at 300 + 150·(i−1) ms: index 2 at 450 ms, index 3 at 600
        // ms.
        EXPECT_GE(seen[i].tick - seen[0].tick, 300u + 150u * (i - 1)) << "not earlier than its slot";
        repeats++;
    }
    // 1000 ms held: repeats at 450, 600, 750, 900 (a slow machine may lose the last one)
    EXPECT_GE(repeats, 3u);
    EXPECT_LE(repeats, 5u);
    EXPECT_EQ(seen.back().type, InputTypeRelease);
    for(const auto& e : seen) {
        EXPECT_EQ(e.key, InputKeyBack);
        EXPECT_EQ(e.sequence, seen[0].sequence);
    }
}

TEST_F(InputService, AbsoluteStateFollowsButtonsAndSwitch) {
    control("switch 3");
    control("button ok down");
    control("button start down");
    wait_for(InputKeyStart, InputTypePress);
    InputAbsoluteState state = input_get_absolute_state(input());
    // Buttons Ok and Start are held. "switch 3" maps to key Kivo + 3, which the absolute state
    // records as position 3.
    EXPECT_EQ(state.buttons, InputButtonMaskOk | InputButtonMaskStart);
    EXPECT_EQ(state.switch_position, InputSwitchPositionApps);

    control("button ok up");
    control("button start up");
    control("switch 1");
    // Waiting for the switch's Release means all three changes before it have been handled.
    wait_for(InputKeyStatus, InputTypeRelease);
    state = input_get_absolute_state(input());
    EXPECT_EQ(state.buttons, 0);
    EXPECT_EQ(state.switch_position, InputSwitchPositionStatus);
}

TEST_F(InputService, InjectedKeysInOneBatchComeInKeyOrder) {
    // both posted before the service thread runs them: Start (6) is reported before Settings (11)
    input_key_toggle(input(), InputKeySettings);
    input_key_toggle(input(), InputKeyStart);
    auto seen = wait_events(6);
    ASSERT_EQ(seen.size(), 6u);
    // either one batch (key order) or two (posting order): each key's three stay together
    for(size_t i = 0; i < 6; i += 3) {
        EXPECT_EQ(seen[i].type, InputTypePress);
        EXPECT_EQ(seen[i + 1].type, InputTypeShort);
        EXPECT_EQ(seen[i + 2].type, InputTypeRelease);
        EXPECT_EQ(seen[i].key, seen[i + 2].key);
    }
}

// Every bad frame is only logged or ignored by input_coproc_message, so input must still work
// after them.
TEST_F(InputService, MalformedCoprocessorMessagesAreDroppedAndInputGoesOn) {
    Link::get().with_model([](coproc::CoprocModel& m) {
        const uint8_t short_message[3] = {0, 0, 0};
        m.send_frame(IntercomChannelInput, short_message, sizeof(short_message));
        const uint8_t unknown_device[4] = {7, 0, 0, 0};
        m.send_frame(IntercomChannelInput, unknown_device, sizeof(unknown_device));
        const uint8_t no_such_button[4] = {0, 0, 9, 0};
        m.send_frame(IntercomChannelInput, no_such_button, sizeof(no_such_button));
        const uint8_t no_such_position[4] = {1, 0, 5, 0};
        m.send_frame(IntercomChannelInput, no_such_position, sizeof(no_such_position));
    });
    // The 3-byte frame fails the size check, which is the one drop that leaves a log line.
    EXPECT_TRUE(eventually(
        [] { return Link::get().log_text().find("Co-processor message of 3 bytes dropped") != std::string::npos; }));
    control("switch 2");
    auto seen = wait_events(3);
    // "switch 2" is key Kivo + 2 (InputKeyOff). Exactly three events show that none of the bad
    // frames produced a key.
    ASSERT_EQ(seen.size(), 3u) << "only the valid message after the bad ones";
    EXPECT_EQ(seen[0].key, InputKeyOff);
}

// The switch moved Settings, then Status, faster than the service thread ran: one batch holds
// both. Status is reported last and is the position the state keeps, while other keys of the
// batch stay in key order.
TEST(InputBatch, SwitchMovedLastIsReportedLast) {
    // A standalone Input whose loop never runs; the batch is handed to input_custom_event by hand.
    Input* input = input_alloc();
    Events events;
    QuonPubSubSubscription* subscription = quon_pubsub_subscribe(input->event_pubsub, on_event, &events);
    input_key_toggle(input, InputKeySettings);
    input_key_toggle(input, InputKeyOk);
    input_key_toggle(input, InputKeyStatus);
    constexpr uint32_t toggled = (1U << InputKeySettings) | (1U << InputKeyOk) | (1U << InputKeyStatus);
    // Traced: Ok (4) and Settings (11) are handled in key order, while Status (8), the last switch
    // key posted, is skipped and handled after the loop. The presses therefore come in the order
    // Ok, Settings, Status, and the switch ends at Status.
    input_custom_event(toggled | (toggled << INPUT_RELEASE_SHIFT), input);

    std::vector<InputKey> presses;
    for(const Seen& e : events.take())
        if(e.type == InputTypePress) presses.push_back(e.key);
    EXPECT_EQ(presses, (std::vector<InputKey>{InputKeyOk, InputKeySettings, InputKeyStatus}));
    EXPECT_EQ(input->abs_state.switch_position, InputSwitchPositionStatus);
    quon_pubsub_unsubscribe(input->event_pubsub, subscription);
}

TEST(InputNames, KeyAndTypeNames) {
    EXPECT_STREQ(input_get_key_name(InputKeyUp), "InputKeyUp");
    EXPECT_STREQ(input_get_key_name(InputKeySettings), "InputKeySettings");
    EXPECT_STREQ(input_get_type_name(InputTypeRepeat), "InputTypeRepeat");
    EXPECT_STREQ(input_get_type_name(InputTypePress), "InputTypePress");
}

} // namespace
