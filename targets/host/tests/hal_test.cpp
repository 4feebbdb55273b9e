// The hardware layer on a powered virtual board, used the way the drivers use it.

#include "board_fixture.h"
#include "led_link_encoder.h"
#include <ns4168/ns4168.h>

#include <board_pins.h>
#include <serial_wire.h>

#include <atomic>
#include <cstring>

namespace {

TEST_F(PoweredBoard, NvmFlagsAndBootModeRoundTripAndBadMagicResets) {
    // On a cold start the fixture's board has a fresh block, so init has already written the
    // magic.
    EXPECT_EQ(quon_hal_nvm_get_register(QuonHalNvmRegisterMagic), QUON_HAL_NVM_MAGIC)
        << "cold start: block initialised";
    EXPECT_EQ(quon_hal_nvm_get_boot_mode(), QuonHalNvmBootModeNormal);
    quon_hal_nvm_set_flag(QuonHalNvmFlagDetailedFilename);
    quon_hal_nvm_set_boot_mode(QuonHalNvmBootModeUpdate);
    EXPECT_TRUE(quon_hal_nvm_is_flag_set(QuonHalNvmFlagDetailedFilename));
    EXPECT_FALSE(quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug));
    EXPECT_EQ(quon_hal_nvm_get_boot_mode(), QuonHalNvmBootModeUpdate);
    quon_hal_nvm_reset_flag(QuonHalNvmFlagDetailedFilename);
    EXPECT_FALSE(quon_hal_nvm_is_flag_set(QuonHalNvmFlagDetailedFilename));

    quon_hal_nvm_set_flag(QuonHalNvmFlagDebug);
    // Re-running init with the debug flag set raises the log level.
    quon_hal_nvm_init();
    EXPECT_EQ(quon_log_get_level(), QuonLogLevelDebug) << "debug flag raises the log level";
    // Overwriting the magic directly in the simulated NVM makes the next init reset the block:
    // boot mode back to normal, flags cleared, and the log level lowered again.
    b->nvm.write(QuonHalNvmRegisterMagic, 0x12345678);
    quon_hal_nvm_init();
    EXPECT_EQ(quon_hal_nvm_get_register(QuonHalNvmRegisterMagic), QUON_HAL_NVM_MAGIC);
    EXPECT_EQ(quon_hal_nvm_get_boot_mode(), QuonHalNvmBootModeNormal);
    EXPECT_FALSE(quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug));
    EXPECT_NE(quon_log_get_level(), QuonLogLevelDebug);
}

struct Pair {
    std::string key, value;
    bool last;
};

TEST_F(PoweredBoard, DeviceInfoKeysMacAndUid) {
    std::vector<Pair> pairs;
    // The lambda captures nothing, so it converts to the C callback pointer; the vector arrives
    // through context.
    auto collect = [](const char* key, const char* value, bool last, void* context) {
        static_cast<std::vector<Pair>*>(context)->push_back({key, value, last});
    };
    quon_hal_info_get(collect, '.', &pairs);
    // There are twelve pairs, and only the last has last set, as the loop below checks.
    ASSERT_EQ(pairs.size(), 12u);
    EXPECT_EQ(pairs[0].key, "u5.firmware.commit.hash");
    EXPECT_EQ(pairs[2].key, "u5.firmware.branch.name");
    EXPECT_EQ(pairs[6].key, "u5.firmware.api.major");
    EXPECT_EQ(pairs[6].value, "0");
    EXPECT_EQ(pairs[10].key, "u5.usb.mac");
    EXPECT_TRUE(pairs[11].last);
    for(size_t i = 0; i + 1 < pairs.size(); i++) EXPECT_FALSE(pairs[i].last);
    const uint8_t* mac = quon_hal_version_get_ble_mac();
    uint32_t w0 = b->unique_id.word(0), w1 = b->unique_id.word(1), w2 = b->unique_id.word(2);
    // The MAC starts with 0x02 and takes its last three bytes from the unique ID: mac[3] is bits
    // 23 to 16 of word 0, mac[4] is its low byte, and mac[5] is bits 23 to 16 of word 1.
    EXPECT_EQ(mac[0], 0x02);
    EXPECT_EQ(mac[3], static_cast<uint8_t>(w0 >> 16));
    EXPECT_EQ(mac[4], static_cast<uint8_t>(w0));
    EXPECT_EQ(mac[5], static_cast<uint8_t>(w1 >> 16));
    char uid[32], mac_text[20];
    // The UID text is the three words from high to low, eight hex digits each, so 24 characters in
    // a 32-byte buffer.
    std::snprintf(uid, sizeof(uid), "%08x%08x%08x", w2, w1, w0);
    std::snprintf(mac_text, sizeof(mac_text), "02:4b:56:%02x:%02x:%02x", mac[3], mac[4], mac[5]);
    EXPECT_EQ(pairs[11].value, uid);
    EXPECT_EQ(pairs[10].value, mac_text);
    pairs.clear();
    // With '_' the keys are re-separated and some are shortened: the first key loses its last part
    // and becomes u5_firmware_commit.
    quon_hal_info_get(collect, '_', &pairs);
    EXPECT_EQ(pairs[0].key, "u5_firmware_commit");
    EXPECT_EQ(pairs[1].key, "u5_firmware_commit_dirty");
    EXPECT_EQ(pairs[2].key, "u5_firmware_branch");
}

// --- serial ports -----------------------------------------------------------------------

struct SerialProbe {
    // The counters are atomic because the callbacks run in the simulated interrupt context while
    // the test thread polls them.
    std::atomic<int> tx_complete{0};
    // Starts true and is cleared by any callback that runs outside interrupt context, so a single
    // such call fails the check.
    std::atomic<bool> all_in_isr{true};
    std::atomic<uint32_t> rx_events{0};
    std::string received;
    std::mutex mutex;
    static void on_tx(QuonHalSerialHandle*, QuonHalSerialTxEvent event, void* context) {
        auto* p = static_cast<SerialProbe*>(context);
        if(!quon_kernel_is_irq_or_masked()) p->all_in_isr = false;
        if(event == QuonHalSerialTxEventComplete) p->tx_complete++;
    }
    static void on_rx(QuonHalSerialHandle* handle, uint32_t events, void* context) {
        auto* p = static_cast<SerialProbe*>(context);
        if(!quon_kernel_is_irq_or_masked()) p->all_in_isr = false;
        p->rx_events |= events;
        std::lock_guard lock(p->mutex);
        // Drains every available byte on each receive event, under the mutex, because text copies
        // the string from the test thread.
        while(quon_hal_serial_rx_available(handle))
            p->received.push_back(static_cast<char>(quon_hal_serial_rx(handle)));
    }
    std::string text() {
        std::lock_guard lock(mutex);
        return received;
    }
};

class SerialPort : public PoweredBoard {
protected:
    void SetUp() override {
        PoweredBoard::SetUp();
        // USART3 is taken through serial control and released in TearDown.
        handle = quon_hal_serial_control_acquire(QuonHalSerialIdUsart3);
        ASSERT_NE(handle, nullptr);
        quon_hal_serial_init(handle, 115200);
        quon_hal_serial_set_callback(handle, SerialProbe::on_tx, SerialProbe::on_rx, &probe);
        // far is the other end of the simulated wire, used to send to the port and to receive from
        // it.
        far = b->serial_far[QuonHalSerialIdUsart3];
    }
    void TearDown() override {
        quon_hal_serial_control_release(handle);
        PoweredBoard::TearDown();
    }
    void send_from_far(const std::string& text, uint32_t baud = 115200) {
        // Waits up to 1000 for the send; the whole text must have been accepted.
        ASSERT_EQ(board::serial_wire_send(far, baud, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1000),
                  text.size());
    }
    QuonHalSerialHandle* handle = nullptr;
    SerialProbe probe;
    int far = -1;
};

TEST_F(SerialPort, DmaTransmitCompletesInInterruptContext) {
    // Only the first three bytes are nonzero; the rest are zero-initialised.
    static const uint8_t frame[1024] = {1, 2, 3};
    quon_hal_serial_dma_tx(handle, frame, sizeof(frame));
    // The callback may run after the wait returns, so the counter is polled until it reaches
    // exactly one.
    ASSERT_TRUE(quon_hal_serial_tx_wait_complete(handle, 1000));
    ASSERT_TRUE(eventually([&] { return probe.tx_complete.load() == 1; }));
    EXPECT_TRUE(probe.all_in_isr);
    uint32_t baud = 0;
    std::vector<uint8_t> got;
    // The far end reports the rate the bytes were sent at as well as the bytes themselves.
    ASSERT_TRUE(board::serial_wire_receive(far, baud, got, 1000));
    EXPECT_EQ(baud, 115200u);
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(quon_hal_serial_tx(handle, frame, 10, 100), 10u) << "blocking transmit";
}

TEST_F(SerialPort, AsyncReceiveDeliversDataAndIdleInInterruptContext) {
    quon_hal_serial_async_rx_start(handle, true);
    // The two sends may arrive over several data events; the probe concatenates them into one
    // string.
    send_from_far("hello");
    send_from_far(" board");
    ASSERT_TRUE(eventually([&] { return probe.text() == "hello board"; }));
    EXPECT_TRUE(probe.rx_events & QuonHalSerialRxEventData);
    EXPECT_TRUE(eventually([&] { return (probe.rx_events & QuonHalSerialRxEventIdle) != 0; }));
    EXPECT_TRUE(probe.all_in_isr);
    // Bytes sent at 9600 to a 115200 port raise a framing error and are not added to the text.
    send_from_far("garbled", 9600);
    EXPECT_TRUE(eventually([&] { return (probe.rx_events & QuonHalSerialRxEventFrameError) != 0; }))
        << "bytes at another baud rate are framing errors";
    EXPECT_EQ(probe.text(), "hello board");
}

TEST_F(SerialPort, DmaReceiveOfFixedLengthSpansBursts) {
    // These are static because the receive lambda has no captures and must convert to a function
    // pointer. The buffer also has to outlive the DMA transfer.
    static uint8_t frame[8];
    static std::atomic<uint32_t> events{0};
    events = 0;
    // a receiver that only notes the events, as the link's receive thread does
    quon_hal_serial_set_callback(
        handle, nullptr, [](QuonHalSerialHandle*, uint32_t e, void*) { events |= e; }, nullptr);
    quon_hal_serial_dma_rx_start(handle, frame, sizeof(frame));
    send_from_far("abcde");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // After five of the eight bytes no event has fired; 50 ms gives the wire time to deliver them.
    EXPECT_EQ(events.load(), 0u) << "not complete yet";
    send_from_far("fghij");
    ASSERT_TRUE(eventually([&] { return (events & QuonHalSerialRxEventData) != 0; }));
    // The fixed length stops the DMA at eight bytes, "abcdefgh". The remaining "ij" waits in the
    // receiver and is read byte by byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), 8), "abcdefgh");
    ASSERT_TRUE(eventually([&] { return quon_hal_serial_rx_available(handle); })) << "the rest waits in the receiver";
    EXPECT_EQ(quon_hal_serial_rx(handle), 'i');
    // Clearing the receive direction drops the queued 'j'.
    quon_hal_serial_clear(handle, QuonHalSerialDirectionRx);
    EXPECT_FALSE(quon_hal_serial_rx_available(handle));
}

TEST_F(SerialPort, RtsFlowControlHoldsTheSenderInsteadOfDroppingBytes) {
    static std::atomic<uint32_t> events{0};
    events = 0;
    quon_hal_serial_set_callback(
        handle, nullptr, [](QuonHalSerialHandle*, uint32_t e, void*) { events |= e; }, nullptr);
    quon_hal_serial_set_hw_flow_control(handle, QuonHalSerialFlowControlRtsCts);
    quon_hal_serial_async_rx_start(handle, true);
    // Four times what the receiver can hold, sent while nobody reads.
    std::string sent(64 * 1024, '\0');
    // Letters cycle in steps of seven, so a dropped or repeated byte breaks the comparison.
    for(size_t i = 0; i < sent.size(); i++) sent[i] = static_cast<char>('a' + (i * 7) % 26);
    std::thread sender([&] { send_from_far(sent); });
    // Reading starts only after 100 ms, so the receiver fills up first and flow control has to
    // hold the sender.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string got;
    // The loop gives up after ten seconds, so a stall ends as a size mismatch instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        if(quon_hal_serial_rx_available(handle)) {
            got.push_back(static_cast<char>(quon_hal_serial_rx(handle)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    sender.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "every byte, in order";
    // No overrun may be reported, since with flow control the bytes wait at the sender.
    EXPECT_EQ(events.load() & QuonHalSerialRxEventOverrunError, 0u);
}

TEST_F(SerialPort, AutoBaudTakesTheRateOfA0x55Frame) {
    // With nothing on the line, detection gives up after 50.
    EXPECT_FALSE(quon_hal_serial_set_auto_baud_rate(handle, QuonHalSerialAutoBaudMode0x55Frame, 50)) << "nothing sent";
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // 'x' at 460800 is not 0x55 and must be ignored. 'U' is 0x55 and sets the rate.
        send_from_far("x", 460800); // not the detection frame
        send_from_far("U", 921600);
    });
    // Blocks until detection or 2000. The sender starts 20 ms in, so this call is already waiting.
    EXPECT_TRUE(quon_hal_serial_set_auto_baud_rate(handle, QuonHalSerialAutoBaudMode0x55Frame, 2000));
    sender.join();
    EXPECT_EQ(quon_hal_serial_get_baud_rate(handle), 921600u);
}

TEST_F(PoweredBoard, SerialControlOwnershipAndLogSilencing) {
    // Makes USART6 the log output at 230400, so log lines reach log_text until someone acquires
    // the port.
    quon_hal_serial_control_set_logging_config(QuonHalSerialIdUsart6, 230400);
    quon_log_print_format(QuonLogLevelInfo, "Test", "first line");
    QuonHalSerialHandle* log_port = quon_hal_serial_control_acquire(QuonHalSerialIdUsart6);
    ASSERT_NE(log_port, nullptr);
    // A second acquire of a port that is already held returns null.
    EXPECT_EQ(quon_hal_serial_control_acquire(QuonHalSerialIdUsart6), nullptr) << "in use";
    EXPECT_TRUE(quon_hal_serial_control_is_in_use(QuonHalSerialIdUsart6));
    // Printed while the port is held, so it must not appear in the log.
    quon_log_print_format(QuonLogLevelInfo, "Test", "silenced line");
    quon_hal_serial_control_release(log_port);
    EXPECT_FALSE(quon_hal_serial_control_is_in_use(QuonHalSerialIdUsart6));
    quon_log_print_format(QuonLogLevelInfo, "Test", "third line");
    std::string log = log_text();
    EXPECT_NE(log.find("first line"), std::string::npos);
    EXPECT_EQ(log.find("silenced line"), std::string::npos);
    EXPECT_NE(log.find("third line"), std::string::npos);
}

// --- I2C, light sensor, charger, pins ------------------------------------------------------

TEST_F(PoweredBoard, LightSensorOperationsReadTheAmbientLight) {
    // The light level goes into the board state before the driver init, and the sensor model
    // reports it when the driver reads.
    b->state.update(board::Change::Light, [](board::Surroundings& s) { s.lux = 320; });
    ASSERT_TRUE(quon_hal_light_sensor_init(&quon_hal_i2c_handle_main));
    float lux = 0;
    ASSERT_TRUE(quon_hal_light_sensor_read_lux(&quon_hal_i2c_handle_main, &lux));
    EXPECT_NEAR(lux, 320, 5);
    uint16_t raw0 = 0, raw1 = 0;
    EXPECT_TRUE(quon_hal_light_sensor_read_raw(&quon_hal_i2c_handle_main, 0, &raw0));
    EXPECT_TRUE(quon_hal_light_sensor_read_raw(&quon_hal_i2c_handle_main, 1, &raw1));
    // Channel 0 reads higher than channel 1 for this light, and channel index 2 is refused.
    EXPECT_GT(raw0, raw1);
    EXPECT_FALSE(quon_hal_light_sensor_read_raw(&quon_hal_i2c_handle_main, 2, &raw0));
}

// These are globals because the GPIO callback captures nothing and cannot reach test locals.
std::atomic<int> g_charger_irqs{0};
std::atomic<bool> g_charger_irq_in_isr{false};

TEST_F(PoweredBoard, ChargerRegistersAndInterruptLine) {
    g_charger_irqs = 0;
    QuonHalI2cBusHandle* h = &quon_hal_i2c_handle_main;
    quon_hal_i2c_acquire(h);
    // 150 is written as a 16-bit register value and read back unchanged.
    EXPECT_TRUE(quon_hal_i2c_write_reg_16(h, 0xD6, 0x06, 150, 50));
    uint16_t limit = 0;
    EXPECT_TRUE(quon_hal_i2c_read_reg_16(h, 0xD6, 0x06, &limit, 50));
    EXPECT_EQ(limit, 150);
    // 0xFE leaves only the VBUS flag unmasked, so the unplug below pulses the INT line.
    EXPECT_TRUE(quon_hal_i2c_write_reg_8(h, 0xD6, 0x28, 0xFE, 50));
    // A zero time-out fails the read before the transfer can finish.
    EXPECT_FALSE(quon_hal_i2c_read_mem(h, 0xD6, 0x00, reinterpret_cast<uint8_t*>(&limit), 2, 0))
        << "time-out shorter than the transfer";
    EXPECT_FALSE(quon_hal_i2c_is_device_ready(h, 0x40, 50)) << "nobody at 0x40";
    quon_hal_i2c_release(h);

    // The interrupt is on the falling edge: the pulse's low edge fires once, and the return to
    // high does not.
    quon_hal_gpio_init(&gpio_charger_int, QuonHalGpioModeInterruptFall, QuonHalGpioPullNo, QuonHalGpioSpeedLow);
    quon_hal_gpio_add_int_callback(
        &gpio_charger_int,
        [](void*) {
            g_charger_irq_in_isr = quon_kernel_is_irq_or_masked();
            g_charger_irqs++;
        },
        nullptr);
    EXPECT_TRUE(quon_hal_gpio_read(&gpio_charger_int));
    b->state.update(board::Change::Power, [](board::Surroundings& s) { s.usb_plugged = false; });
    ASSERT_TRUE(eventually([] { return g_charger_irqs.load() == 1; }));
    EXPECT_TRUE(g_charger_irq_in_isr);
    EXPECT_TRUE(quon_hal_gpio_read(&gpio_charger_int)) << "INT is a pulse: high again";
    quon_hal_i2c_acquire(h);
    uint8_t flags[4];
    // Reading four flag bytes from 0x22 shows the VBUS flag that caused the pulse.
    EXPECT_TRUE(quon_hal_i2c_read_mem(h, 0xD6, 0x22, flags, 4, 50));
    quon_hal_i2c_release(h);
    EXPECT_EQ(flags[0] & 1, 1);
    // 30 ms gives a stray rising-edge callback time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(g_charger_irqs.load(), 1) << "the pulse's rising edge raises nothing";
    quon_hal_gpio_remove_int_callback(&gpio_charger_int);
}

std::atomic<int> g_power_edges{0};

TEST_F(PoweredBoard, DisplayPowerLineReadsBackAndInterruptsOnBothEdges) {
    g_power_edges = 0;
    quon_hal_display_power_pin_init();
    // The pin init comes first; the callback then counts edges of the display power line.
    quon_hal_display_power_pin_attach_callback([](void*) { g_power_edges++; }, nullptr);
    EXPECT_TRUE(quon_hal_display_power_pin_read());
    quon_hal_display_power_disable();
    EXPECT_FALSE(quon_hal_display_power_pin_read());
    ASSERT_TRUE(eventually([] { return g_power_edges.load() == 1; }));
    // While the interrupt is disabled, the enable/disable pair adds no count. After it is
    // re-enabled, only the final enable adds the second edge.
    quon_hal_display_power_pin_interrupt_disable();
    quon_hal_display_power_enable();
    quon_hal_display_power_disable();
    quon_hal_display_power_pin_interrupt_enable();
    quon_hal_display_power_enable();
    ASSERT_TRUE(eventually([] { return g_power_edges.load() == 2; }));
    quon_hal_display_power_pin_attach_callback(nullptr, nullptr);
}

// --- displays and audio --------------------------------------------------------------------

std::atomic<int> g_tearing{0};

TEST_F(PoweredBoard, OledThroughSpiAndTearingInterrupt) {
    g_tearing = 0;
    // DC selects command (low) or data (high) on the display SPI bus. VCC enable switches the
    // panel supply, and FR fires on rising edges.
    quon_hal_gpio_init_simple(&gpio_oled_vcc_en, QuonHalGpioModeOutputPushPull);
    quon_hal_gpio_init_simple(&gpio_oled_dc, QuonHalGpioModeOutputPushPull);
    quon_hal_gpio_init(&gpio_oled_fr, QuonHalGpioModeInterruptRise, QuonHalGpioPullNo, QuonHalGpioSpeedLow);
    quon_hal_gpio_add_int_callback(
        &gpio_oled_fr, [](void*) { g_tearing++; }, nullptr);
    quon_hal_spi_acquire(&quon_hal_spi_bus_handle_display);
    const uint8_t window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F, 0xAF};
    // 0x21 in every byte puts 1 in each even pixel and 2 in each odd pixel, since the low nibble
    // is on the left.
    std::vector<uint8_t> frame(6400, 0x21);
    quon_hal_gpio_write(&gpio_oled_dc, false);
    EXPECT_TRUE(quon_hal_spi_bus_tx(&quon_hal_spi_bus_handle_display, window, sizeof(window), 100));
    quon_hal_gpio_write(&gpio_oled_dc, true);
    EXPECT_TRUE(quon_hal_spi_bus_tx(&quon_hal_spi_bus_handle_display, frame.data(), frame.size(), 100));
    quon_hal_spi_release(&quon_hal_spi_bus_handle_display);
    // The RAM was written while unpowered. Turning the supply on shows that content without
    // resending it, as the next checks expect.
    EXPECT_FALSE(b->oled.lit()) << "no panel supply yet";
    EXPECT_EQ(g_tearing.load(), 0);
    quon_hal_gpio_write(&gpio_oled_vcc_en, true);
    EXPECT_TRUE(b->oled.lit());
    EXPECT_EQ(b->oled.pixel(10, 10), 1);
    EXPECT_EQ(b->oled.pixel(11, 10), 2);
    ASSERT_TRUE(eventually([] { return g_tearing.load() >= 3; }, 2.0)) << "FR edges at the panel rate";
    quon_hal_gpio_remove_int_callback(&gpio_oled_fr);
}

// Shared with captureless callbacks. stream must outlive the DMA. armed makes the next scan cycle
// enable the compare once. done counts finished transfers. in_isr is cleared by any callback that
// runs outside interrupt context.
struct FrontDriver {
    std::vector<uint8_t> stream;
    std::atomic<bool> armed{false};
    std::atomic<int> done{0};
    std::atomic<bool> in_isr{true};
};
FrontDriver g_front;

TEST_F(PoweredBoard, FrontDisplayFrameTravelsThroughScanAndLink) {
    quon_hal_display_power_pin_init();
    quon_hal_led_link_init();
    // Writes register 4, then the register 12 enable. The scan table starts blanked with 0x20.
    for(auto seq : {led_link::register_write(4, 0x1730, 0x1730, 0x1730), led_link::register_write(12, 0, 0, 0)})
        ASSERT_TRUE(quon_hal_led_link_tx(seq.data(), seq.size(), 100));
    static uint8_t table[24];
    std::fill(std::begin(table), std::end(table), 0x20);
    quon_hal_led_scan_init(table, sizeof(table));
    std::vector<uint8_t> frame(72 * 16 * 3, 0);
    frame[(3 * 72 + 5) * 3 + 2] = 255; // red pixel at (5, 3)
    g_front.stream = led_link::encode_frame(frame.data(), led_link::gamma_table(100));
    g_front.done = 0;
    // The DMA is loaded with the stream now but started only from the compare callback.
    quon_hal_led_link_dma_load(g_front.stream.data(), g_front.stream.size());
    quon_hal_led_link_set_tx_complete_callback(
        [](void*) {
            if(!quon_kernel_is_irq_or_masked()) g_front.in_isr = false;
            g_front.done++;
        },
        nullptr);
    quon_hal_led_scan_set_cycle_callback(
        [](void*) {
            if(!quon_kernel_is_irq_or_masked()) g_front.in_isr = false;
            // exchange clears armed, so only one cycle enables the compare. The compare callback
            // then turns itself off and starts the DMA, so each arming sends the frame once.
            if(g_front.armed.exchange(false)) quon_hal_led_scan_compare_enable(true);
        },
        nullptr);
    quon_hal_led_scan_set_compare_callback(
        [](void*) {
            quon_hal_led_scan_compare_enable(false);
            quon_hal_led_link_dma_start();
        },
        nullptr);
    quon_hal_led_scan_start();
    g_front.armed = true;
    ASSERT_TRUE(eventually([] { return g_front.done.load() == 1; }));
    EXPECT_TRUE(g_front.in_isr);
    EXPECT_FALSE(b->leds.lit()) << "rows still blanked";
    static const uint8_t kOn[24] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
                                    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};
    // The scan keeps reading the static table, so overwriting it lights the rows without another
    // init.
    std::memcpy(table, kOn, sizeof(table)); // changed in place, as the driver does
    ASSERT_TRUE(eventually([&] { return b->leds.lit(); }));
    auto picture = b->leds.picture();
    // Red 255 through gamma_table(100) latches as 65535, and the neighbouring pixel stays dark.
    EXPECT_EQ(picture[3 * 72 + 5].red, 65535);
    EXPECT_EQ(picture[3 * 72 + 6].red, 0);
    // The callbacks are cleared before the scan and link are deinitialised.
    quon_hal_led_scan_set_cycle_callback(nullptr, nullptr);
    quon_hal_led_scan_set_compare_callback(nullptr, nullptr);
    quon_hal_led_scan_deinit();
    quon_hal_led_link_deinit();
    EXPECT_FALSE(b->leds.lit());
}

// Indexed by event value; the two halves of the buffer are counted separately.
std::atomic<int> g_sai_events[2];
std::atomic<bool> g_sai_in_isr{true};

TEST_F(PoweredBoard, SaiReportsHalvesFromInterruptAndLeavesTheAmplifierToItsDriver) {
    g_sai_events[0] = g_sai_events[1] = 0;
    static int16_t buffer[512];
    // 512 samples, so each half is 256.
    quon_hal_sai_set_buffer(buffer, 512);
    quon_hal_sai_set_callback(
        [](QuonHalSaiEvent event, void*) {
            if(!quon_kernel_is_irq_or_masked()) g_sai_in_isr = false;
            g_sai_events[event]++;
        },
        nullptr);
    quon_hal_sai_start();
    // Starting the SAI does not enable the amplifier. ns4168_power_on drives the enable pin, and
    // the amplifier model reads the 65 Hz choice from it.
    EXPECT_FALSE(b->amplifier.enabled()) << "the layer moves samples only";
    ns4168_power_on(&gpio_amp_enable, Ns4168Hpf_65Hz);
    EXPECT_TRUE(b->amplifier.enabled());
    EXPECT_EQ(b->amplifier.high_pass_hz(), 65u);
    ASSERT_TRUE(eventually([] { return g_sai_events[0] >= 2 && g_sai_events[1] >= 2; }));
    quon_hal_sai_stop();
    // The count just after stop is the baseline, and it must be unchanged after the sleep.
    const int after_stop = g_sai_events[0] + g_sai_events[1];
    EXPECT_TRUE(b->amplifier.enabled()) << "stopping the SAI leaves the amplifier alone";
    ns4168_power_off(&gpio_amp_enable);
    EXPECT_FALSE(b->amplifier.enabled());
    EXPECT_TRUE(g_sai_in_isr);
    std::this_thread::sleep_for(std::chrono::milliseconds(120)); // more than two halves of 256 samples
    EXPECT_EQ(g_sai_events[0] + g_sai_events[1], after_stop) << "no half events once stopped";
    quon_hal_sai_set_callback(nullptr, nullptr);
}

TEST_F(PoweredBoard, SdCardBlocksAndIdentity) {
    QuonHalSdInfo info;
    ASSERT_TRUE(quon_hal_sdmmc_init_card());
    ASSERT_TRUE(quon_hal_sdmmc_get_card_info(&info));
    // 7744512 blocks of 512 bytes. Blocks 100 and 101 are then written with 0x3C and read back.
    EXPECT_EQ(info.logical_block_count, 7744512u);
    EXPECT_EQ(info.logical_block_size, 512u);
    std::vector<uint8_t> out(1024, 0x3C), in(1024);
    EXPECT_TRUE(quon_hal_sdmmc_write_blocks(out.data(), 100, 2, 10000));
    EXPECT_TRUE(quon_hal_sdmmc_read_blocks(in.data(), 100, 2, 10000));
    EXPECT_EQ(in, out);
    // Starting at the last block, two blocks run past the end, so the read fails.
    EXPECT_FALSE(quon_hal_sdmmc_read_blocks(in.data(), 7744511, 2, 10000));
    b->state.update(board::Change::Card, [](board::Surroundings& s) { s.sd_present = false; });
    EXPECT_FALSE(quon_hal_sd_alive());
    EXPECT_FALSE(quon_hal_sdmmc_read_blocks(in.data(), 0, 1, 10000));
    // With the card removed, the detect pin reads high.
    EXPECT_TRUE(quon_hal_gpio_read(&gpio_sd_detect));
}

TEST_F(PoweredBoard, OtpAndTimersAndMemory) {
    const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_TRUE(quon_hal_flash_program_otp(8, data, 4));
    // OTP programs once, so a second write at offset 8 fails. Byte 9 holds the second data byte,
    // and byte 12, never written, reads 0xFF.
    EXPECT_FALSE(quon_hal_flash_program_otp(8, data, 4));
    EXPECT_EQ(quon_hal_flash_get_otp()[9], 0xAD);
    EXPECT_EQ(quon_hal_flash_get_otp()[12], 0xFF);
    QuonHalCortexTimer timer = quon_hal_cortex_timer_get(2000);
    EXPECT_FALSE(quon_hal_cortex_timer_is_expired(timer));
    quon_hal_cortex_delay_us(2500);
    // After the 2500 µs delay, the timer created with 2000 reports expired.
    EXPECT_TRUE(quon_hal_cortex_timer_is_expired(timer));
    EXPECT_GT(quon_hal_memory_get_region(0)->size, 0u);
    // An allocation of 16 returns null on this board, and the RTC timestamp reads 0.
    EXPECT_EQ(quon_hal_memory_alloc(16), nullptr);
    EXPECT_EQ(quon_hal_rtc_get_timestamp(), 0u);
    // Sleep is unavailable while insomnia is entered and available again after exit.
    quon_hal_power_insomnia_enter();
    EXPECT_FALSE(quon_hal_power_sleep_available());
    quon_hal_power_insomnia_exit();
    EXPECT_TRUE(quon_hal_power_sleep_available());
    quon_hal_serial_control_set_logging_config(QuonHalSerialIdUsart6, 230400);
    // The heap region message is expected in the log only once a log output is configured here.
    EXPECT_NE(log_text().find("Heap region"), std::string::npos) << "logged once the log has an output";
}

} // namespace
