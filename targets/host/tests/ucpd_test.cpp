// The UCPD operations over the board's Type-C port, with a scripted far end on the cable.

#include "board_fixture.h"

#include <quon_hal_ucpd.h>

#include <array>
#include <atomic>
#include <mutex>

namespace {

// What the sink's interrupt saw; it answers every message with a 2-byte "reply" (the way a
// sink answers GoodCRC from its interrupt).
struct SinkLog {
    // The mutex guards the two vectors, which the interrupt callback fills while the test thread
    // reads them; the counters are atomics, so they need no lock.
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> messages;
    std::vector<std::vector<uint8_t>> replies; // answers the port took for sending
    std::atomic<uint32_t> events{0};
    std::atomic<int> cc_changes{0}, hard_resets{0}, tx_done{0};
    // Starts true; any callback that runs outside interrupt context, or with interrupts unmasked,
    // clears it for good.
    std::atomic<bool> always_in_isr{true};
};

// `events` is a bit set, so one call can count several kinds at once; only SOP messages are logged
// and answered, and a reply is recorded only when quon_hal_ucpd_tx accepts it.
void sink_callback(uint32_t events, void* context) {
    auto& log = *static_cast<SinkLog*>(context);
    if(!quon_kernel_is_irq_or_masked()) log.always_in_isr = false;
    log.events |= events;
    if(events & QuonHalUcpdEventCcChange) log.cc_changes++;
    if(events & QuonHalUcpdEventHardReset) log.hard_resets++;
    if(events & QuonHalUcpdEventTxDone) log.tx_done++;
    if(events & QuonHalUcpdEventRxDone) {
        uint8_t buffer[QUON_HAL_UCPD_MESSAGE_MAX];
        size_t length = 0;
        QuonHalUcpdSop sop = QuonHalUcpdSopUnknown;
        if(quon_hal_ucpd_rx_read(buffer, sizeof(buffer), &length, &sop) && sop == QuonHalUcpdSopSop) {
            {
                std::lock_guard lock(log.mutex);
                log.messages.emplace_back(buffer, buffer + length);
            }
            // Echoing the message's second byte lets the test pair each answer with its message:
            // message 0x10 gets {0x41, 0x10}.
            uint8_t reply[2] = {0x41, buffer[1]};
            if(quon_hal_ucpd_tx(QuonHalUcpdSopSop, reply, sizeof(reply))) {
                std::lock_guard lock(log.mutex);
                log.replies.emplace_back(reply, reply + 2);
            }
        }
    }
}

// The fixture takes the place of the board's PD source: the far end records every message the
// board sends and counts its hard resets. TearDown shuts UCPD down and detaches the far end before
// the base TearDown runs.
class Ucpd : public PoweredBoard {
protected:
    void SetUp() override {
        PoweredBoard::SetUp();
        b->pd_source.stop(); // the test is the far end
        board::TypecPort::FarEnd end;
        end.message = [this](const std::vector<uint8_t>& m) {
            std::lock_guard lock(mutex);
            heard.push_back(m);
        };
        end.hard_reset = [this] { far_hard_resets++; };
        b->typec.set_far_end(end);
    }
    void TearDown() override {
        quon_hal_ucpd_deinit();
        b->typec.set_far_end({});
        PoweredBoard::TearDown();
    }
    // `line` picks the CC wire the far end uses: 1 or 2.
    void plug(bool plugged, unsigned line) {
        b->state.update(board::Change::Power, [&](board::Surroundings& s) {
            s.usb_plugged = plugged;
            s.usb_cc_line = line;
        });
    }
    size_t heard_count() {
        std::lock_guard lock(mutex);
        return heard.size();
    }
    size_t sink_count() {
        std::lock_guard lock(sink.mutex);
        return sink.messages.size();
    }

    SinkLog sink;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> heard;
    std::atomic<int> far_hard_resets{0};
};

// "cc1/cc2" levels as the port controller reads them
std::string cc() {
    // The 9s show up in the result if get_cc leaves its outputs unwritten.
    uint8_t cc1 = 9, cc2 = 9;
    quon_hal_ucpd_get_cc(&cc1, &cc2);
    return std::to_string(cc1) + "/" + std::to_string(cc2);
}

TEST_F(Ucpd, CcLevelsFollowTheCableAndItsOrientation) {
    quon_hal_ucpd_init_sink(sink_callback, &sink);
    EXPECT_TRUE(quon_hal_bus_is_enabled(QuonHalBusUcpd1));
    // The cable's line and advertised level show up in the matching cc slot: CC2 gives "0/3", and
    // lowering the advertisement to 2 gives "0/2".
    EXPECT_EQ(cc(), "3/0") << "plugged at power-on, CC1, 3.0 A";
    plug(false, 1);
    EXPECT_EQ(cc(), "0/0");
    ASSERT_TRUE(eventually([&] { return sink.cc_changes.load() == 1; }));
    plug(true, 2);
    EXPECT_EQ(cc(), "0/3");
    b->typec.set_advertisement(2);
    EXPECT_EQ(cc(), "0/2");
    ASSERT_TRUE(eventually([&] { return sink.cc_changes.load() >= 2; }));
    EXPECT_TRUE(sink.always_in_isr.load());
}

TEST_F(Ucpd, MessagesBothWaysOnlyOnTheReceivingLine) {
    quon_hal_ucpd_init_sink(sink_callback, &sink);
    const uint8_t early[2] = {0x01, 0x02};
    EXPECT_FALSE(quon_hal_ucpd_tx(QuonHalUcpdSopSop, early, 2)) << "reception still off";
    b->typec.send_to_board({0x61, 0x00});
    quon_hal_ucpd_set_rx(2);
    b->typec.send_to_board({0x61, 0x01});
    EXPECT_FALSE(eventually([&] { return sink_count() > 0; }, 0.1)) << "off, then the wrong line: nothing";

    quon_hal_ucpd_set_rx(1);
    // several messages in a row: each raises RxDone and is read in order, in interrupt context;
    // every answer the port takes reaches the far end, in order
    for(uint8_t id = 0; id < 5; id++) b->typec.send_to_board({0xA1, static_cast<uint8_t>(0x10 | id), 0xEE});
    ASSERT_TRUE(eventually([&] { return sink_count() == 5; })) << sink_count() << " read";
    for(uint8_t id = 0; id < 5; id++)
        EXPECT_EQ(sink.messages[id], std::vector<uint8_t>({0xA1, static_cast<uint8_t>(0x10 | id), 0xEE}));
    // The port need not accept every reply, so only the replies it took are compared with what the
    // far end heard.
    size_t replies = 0;
    {
        std::lock_guard lock(sink.mutex);
        replies = sink.replies.size();
    }
    EXPECT_GE(replies, 1u);
    ASSERT_TRUE(eventually([&] { return heard_count() == replies; }));
    EXPECT_EQ(heard, sink.replies);
    EXPECT_EQ(heard[0], std::vector<uint8_t>({0x41, 0x10})) << "answer from the ISR";
    EXPECT_TRUE(eventually([&] { return sink.tx_done.load() >= 1; }));
    EXPECT_TRUE(sink.always_in_isr.load());

    // More than QUON_HAL_UCPD_MESSAGE_MAX bytes, and zero bytes, are both refused.
    const uint8_t too_long[QUON_HAL_UCPD_MESSAGE_MAX + 1] = {};
    EXPECT_FALSE(quon_hal_ucpd_tx(QuonHalUcpdSopSop, too_long, sizeof(too_long)));
    EXPECT_FALSE(quon_hal_ucpd_tx(QuonHalUcpdSopSop, too_long, 0));
    size_t length = 0;
    uint8_t small[1];
    EXPECT_FALSE(quon_hal_ucpd_rx_read(small, sizeof(small), &length, nullptr)) << "nothing waits";

    plug(false, 1);
    b->typec.send_to_board({0xA1, 0x00});
    const uint8_t lost[2] = {0x41, 0x00};
    // After unplugging, tx still reports success, but neither side receives anything.
    EXPECT_TRUE(quon_hal_ucpd_tx(QuonHalUcpdSopSop, lost, 2)) << "the bits leave the port";
    EXPECT_FALSE(eventually([&] { return sink_count() > 5 || heard_count() > replies; }, 0.1)) << "nobody on the cable";
}

TEST_F(Ucpd, UnreadMessagesOverrunAndHardResetsTravelBothWays) {
    SinkLog quiet; // a sink that does not read: the queue fills and then reports an overrun
    quon_hal_ucpd_init_sink([](uint32_t events, void* context) { static_cast<SinkLog*>(context)->events |= events; },
                            &quiet);
    quon_hal_ucpd_set_rx(1);
    // Nine unread messages are more than the receive queue holds; the overflow raises RxError next
    // to RxDone.
    for(int i = 0; i < 9; i++) b->typec.send_to_board({0xA1, 0x00});
    ASSERT_TRUE(eventually([&] { return (quiet.events.load() & QuonHalUcpdEventRxError) != 0; }));
    EXPECT_TRUE(quiet.events.load() & QuonHalUcpdEventRxDone);

    // A hard reset from the far end raises HardReset and throws away the messages still queued.
    b->typec.hard_reset_to_board();
    ASSERT_TRUE(eventually([&] { return (quiet.events.load() & QuonHalUcpdEventHardReset) != 0; }));
    uint8_t buffer[8];
    size_t length = 0;
    EXPECT_FALSE(quon_hal_ucpd_rx_read(buffer, sizeof(buffer), &length, nullptr)) << "hard reset empties the queue";

    quon_hal_ucpd_tx_hard_reset();
    EXPECT_TRUE(eventually([&] { return far_hard_resets.load() == 1; }));
    // With reception set to 0 there is no line to signal on, so the second hard reset must not
    // arrive.
    quon_hal_ucpd_set_rx(0);
    quon_hal_ucpd_tx_hard_reset();
    EXPECT_FALSE(eventually([&] { return far_hard_resets.load() > 1; }, 0.1)) << "reception off: no line to signal on";

    quon_hal_ucpd_deinit();
    // Deinit turns the UCPD1 bus off again.
    EXPECT_FALSE(quon_hal_bus_is_enabled(QuonHalBusUcpd1));
    quon_hal_ucpd_init_sink(sink_callback, &sink); // the DMA channels were given back
    quon_hal_ucpd_deinit();
}

} // namespace

namespace {

// A minimal sink in the UCPD interrupt: GoodCRC for every message, a Request for object 2 at
// 3 A on each Source_Capabilities, its own message ID moved on by the source's GoodCRC.
struct MiniSink {
    // The counters are atomics because the test thread polls them while the interrupt changes
    // them.
    std::atomic<int> hard_resets{0};
    std::atomic<int> caps{0};
    uint8_t tx_id = 0; // only touched in the interrupt
};

void mini_sink_callback(uint32_t events, void* context) {
    auto& sink = *static_cast<MiniSink*>(context);
    // A hard reset restarts the sink's own message ID at 0.
    if(events & QuonHalUcpdEventHardReset) {
        sink.hard_resets++;
        sink.tx_id = 0;
    }
    uint8_t m[QUON_HAL_UCPD_MESSAGE_MAX];
    size_t length = 0;
    while((events & QuonHalUcpdEventRxDone) && quon_hal_ucpd_rx_read(m, sizeof(m), &length, nullptr)) {
        // USB PD header: byte 0 bits 0-4 hold the message type; byte 1 holds the message ID in
        // bits 1-3 and the data object count in bits 4-6.
        unsigned type = m[0] & 0x1F, id = m[1] >> 1 & 7, count = m[1] >> 4 & 7;
        // Type 1 with no objects is the source's GoodCRC, which moves the ID on modulo 8 (7
        // becomes 0) and gets no GoodCRC back.
        if(type == 1 && count == 0) {
            sink.tx_id = (sink.tx_id + 1) & 7;
            continue;
        }
        // GoodCRC carries the received message's ID back.
        uint8_t crc[2] = {static_cast<uint8_t>(0x80 | 1), static_cast<uint8_t>(id << 1)};
        quon_hal_ucpd_tx(QuonHalUcpdSopSop, crc, 2);
        if(type == 1 && count > 0) {
            sink.caps++;
            // Fixed request data object: object position 2 in bits 28-30, flags in bits 25 and 24,
            // and operating and maximum current 300 each in 10 mA units, so 3 A; it is sent least
            // significant byte first.
            uint32_t rdo = 2u << 28 | 1u << 25 | 1u << 24 | 300u << 10 | 300u;
            uint8_t request[6] = {0x80 | 2,
                                  static_cast<uint8_t>(1 << 4 | sink.tx_id << 1),
                                  static_cast<uint8_t>(rdo),
                                  static_cast<uint8_t>(rdo >> 8),
                                  static_cast<uint8_t>(rdo >> 16),
                                  static_cast<uint8_t>(rdo >> 24)};
            quon_hal_ucpd_tx(QuonHalUcpdSopSop, request, sizeof(request));
        }
    }
}

// Register 0x35 gives the high byte and 0x36 the low byte; the test compares the value with 9000
// for a 9 V contract.
unsigned vbus_adc(board::VirtualBoard* b) {
    return static_cast<unsigned>(b->charger.peek(0x35) << 8 | b->charger.peek(0x36));
}

// The source offers 5 V and 9 V at 3 A; the sink asks for object 2, so the contract becomes 9000
// mV. A hard reset sends the capabilities again and the same contract is agreed once more;
// unplugging then drops the contract and VBUS, and a further hard reset is refused.
TEST_F(PoweredBoard, SourceOnTheCableNegotiatesAndMovesVbusAtTheCharger) {
    MiniSink sink;
    b->charger.i2c_write(std::array<uint8_t, 2>{0x2E, 0x80}.data(), 2); // ADC on
    quon_hal_ucpd_init_sink(mini_sink_callback, &sink);
    quon_hal_ucpd_set_rx(1);
    ASSERT_TRUE(eventually([&] { return b->pd_source.contract_token() == "9000mV,3000mA,object2"; }, 5))
        << b->pd_source.describe();
    EXPECT_EQ(vbus_adc(b), 9000u);
    EXPECT_EQ(b->pd_source.describe(),
              "pd: 9000 mV 3000 mA (object 2); caps 5000:3000,9000:3000; attached; hard resets sent 0");

    ASSERT_TRUE(b->pd_source.hard_reset());
    ASSERT_TRUE(eventually([&] { return sink.hard_resets.load() == 1; }));
    ASSERT_TRUE(eventually([&] { return sink.caps.load() >= 2; }, 5)) << "capabilities again after the reset";
    ASSERT_TRUE(eventually([&] { return b->pd_source.contract_token() == "9000mV,3000mA,object2"; }, 5));

    b->state.update(board::Change::Power, [](board::Surroundings& s) { s.usb_plugged = false; });
    EXPECT_EQ(b->pd_source.contract_token(), "none");
    EXPECT_EQ(vbus_adc(b), 0u);
    EXPECT_FALSE(b->pd_source.hard_reset());
    quon_hal_ucpd_deinit();
}

} // namespace
