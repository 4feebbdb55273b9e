/*
 * Exercises the BQ25798 charger driver against a simulated board. Each test drives the charger
 * model over the main I2C bus, then checks the model's registers through peek, its status and ADC
 * readings, its interrupt line and the power actions it reports. SetUp sends power actions into a
 * list and driver logs into a string, both guarded by one mutex, and holds the bus for the whole
 * test; TearDown undoes these steps in reverse order. set_power changes the simulated USB, battery
 * voltage and load, and the model turns these into status, ADC values and interrupt flags.
 */
#include <bq25798/bq25798.h>

#include "board_fixture.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

class Bq25798Test : public PoweredBoard {
protected:
    void SetUp() override {
        PoweredBoard::SetUp();
        // record the power-path actions instead of letting them switch the board off
        b->charger.set_power_action_handler([this](board::Bq25798Model::PowerAction a) {
            // Appended under the same mutex that logged() and the test body take, so the test
            // reads the list whole.
            std::lock_guard lock(mutex);
            actions.push_back(a);
        });
        // Driver log output reaches log_handler, which appends it to log; the probe test searches
        // there for its result line.
        quon_log_add_handler(log_handler);
        // The bus stays acquired for the whole test, so every driver call below runs with it held.
        quon_hal_i2c_acquire(h);
    }
    void TearDown() override {
        quon_hal_i2c_release(h);
        quon_log_remove_handler(log_handler);
        PoweredBoard::TearDown();
    }
    // Reads a register pair high byte first: reg holds bits 15..8 and reg + 1 bits 7..0, so 0x06 =
    // 0x00 and 0x07 = 50 read as 50.
    uint16_t peek16(uint8_t reg) { return static_cast<uint16_t>(b->charger.peek(reg) << 8 | b->charger.peek(reg + 1)); }
    // Changes USB, battery voltage and load in one Power update, so the model sees them change
    // together; the discharging case shows load_ma coming back as negative battery current.
    void set_power(bool usb, unsigned battery_mv, int load_ma) {
        b->state.update(board::Change::Power, [&](board::Surroundings& s) {
            s.usb_plugged = usb;
            s.battery_mv = battery_mv;
            s.battery_load_ma = load_ma;
        });
    }

    // Returns a copy taken under the mutex, so it can be polled while the handler may still be
    // appending.
    std::string logged() {
        std::lock_guard lock(mutex);
        return log;
    }

    QuonHalI2cBusHandle* h = &quon_hal_i2c_handle_main;
    std::mutex mutex;
    std::string log;
    // The lambda captures nothing, so it reaches the fixture only through the context pointer,
    // which is this.
    QuonLogHandler log_handler{[](const uint8_t* data, size_t size, void* context) {
                                   auto* self = static_cast<Bq25798Test*>(context);
                                   std::lock_guard lock(self->mutex);
                                   self->log.append(reinterpret_cast<const char*>(data), size);
                               },
                               this};
    std::vector<board::Bq25798Model::PowerAction> actions;
};

} // namespace

TEST_F(Bq25798Test, ProbeResetAndConfiguration) {
    EXPECT_TRUE(bq25798_probe(h));
    // Polled with eventually, since the log line may land after bq25798_probe has returned.
    EXPECT_TRUE(eventually([&] { return logged().find("ret: 1 pn: 3 rev: 1") != std::string::npos; })) << logged();

    // bits the configuration must leave alone
    ASSERT_TRUE(quon_hal_i2c_write_reg_8(h, BQ25798_ADDRESS, 0x12, 0x01, 50));
    ASSERT_TRUE(quon_hal_i2c_write_reg_8(h, BQ25798_ADDRESS, 0x14, 0x03, 50));
    ASSERT_TRUE(quon_hal_i2c_write_reg_8(h, BQ25798_ADDRESS, 0x10, 0x87, 50));
    // The table below gives the full byte each register must hold after configure, including the
    // ones preset above.
    ASSERT_TRUE(bq25798_configure(h));
    const struct {
        uint8_t reg;
        uint8_t value;
    } expected[] = {
        {0x10, 0x88}, // watchdog reset, watchdog off, other bits kept
        {0x28, 0xFE}, {0x29, 0xFF}, {0x2A, 0xFF}, {0x2B, 0xFF}, {0x2E, 0x80}, {0x11, 0x00},
        {0x12, 0x11}, {0x14, 0xA1}, {0x17, 0x72}, {0x18, 0x34}, {0x06, 0x00}, {0x07, 50}, // 500 mA
    };
    // On a mismatch the register number is printed in hex to find the entry.
    for(const auto& e : expected)
        EXPECT_EQ(b->charger.peek(e.reg), e.value) << "register 0x" << std::hex << unsigned(e.reg);

    // Reset brings back power-on values: the input limit pair reads 300 again, which is 3000 mA at
    // the 10 mA per step shown in the next test, and 0x28 reads zero where configure wrote 0xFE.
    ASSERT_TRUE(bq25798_reset(h));
    EXPECT_EQ(peek16(0x06), 300) << "power-on input limit back";
    EXPECT_EQ(b->charger.peek(0x28), 0x00);
}

TEST_F(Bq25798Test, LimitsEnablesAndPowerSwitch) {
    // Each row sets a limit in mA or mV and gives the 16-bit value its register pair must hold;
    // the rows show 10 units per step, rounded down, so 3705 mV gives 370.
    const struct {
        bool (*set)(QuonHalI2cBusHandle*, uint32_t);
        uint32_t value;
        uint8_t reg;
        uint16_t raw;
    } limits[] = {
        {bq25798_set_input_current_limit, 500, 0x06, 50},    {bq25798_set_input_current_limit, 3300, 0x06, 330},
        {bq25798_set_charge_current_limit, 1500, 0x03, 150}, {bq25798_set_charge_current_limit, 5000, 0x03, 500},
        {bq25798_set_charge_voltage_limit, 4200, 0x01, 420}, {bq25798_set_charge_voltage_limit, 3705, 0x01, 370},
    };
    for(const auto& l : limits) {
        ASSERT_TRUE(l.set(h, l.value));
        EXPECT_EQ(peek16(l.reg), l.raw) << l.value;
    }

    // Taken before the toggles, so both checks can require every bit other than 0x20 to stay as it
    // was.
    const uint8_t ctrl0 = b->charger.peek(0x0F);
    ASSERT_TRUE(bq25798_charge_enable(h, false));
    EXPECT_EQ(b->charger.peek(0x0F), ctrl0 & ~0x20);
    ASSERT_TRUE(bq25798_charge_enable(h, true));
    EXPECT_EQ(b->charger.peek(0x0F), ctrl0 | 0x20);
    ASSERT_TRUE(bq25798_adc_enable(h, false));
    EXPECT_EQ(b->charger.peek(0x2E), 0x00);
    ASSERT_TRUE(bq25798_adc_enable(h, true));
    EXPECT_EQ(b->charger.peek(0x2E), 0x80);

    // Idle writes 0x01 to 0x11, the register that configure cleared.
    ASSERT_TRUE(bq25798_set_power(h, Bq25798PowerIdle));
    EXPECT_EQ(b->charger.peek(0x11), 0x01);
    // ship mode waits for the adapter to go, as the chip does; a system reset acts at once
    ASSERT_TRUE(bq25798_set_power(h, Bq25798PowerOff));
    EXPECT_TRUE(b->charger.power_off_pending());
    // Unplugging USB lets the pending ship mode act, so ShipMode is recorded before SystemReset.
    set_power(false, 3900, 150);
    ASSERT_TRUE(bq25798_set_power(h, Bq25798PowerReset));
    // Held to the end of the test, so the list cannot change during the checks.
    std::lock_guard lock(mutex);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], board::Bq25798Model::PowerAction::ShipMode);
    EXPECT_EQ(actions[1], board::Bq25798Model::PowerAction::SystemReset);
}

TEST_F(Bq25798Test, StatusAndAdcReadings) {
    ASSERT_TRUE(bq25798_configure(h));
    ASSERT_TRUE(bq25798_set_charge_voltage_limit(h, 4200));
    ASSERT_TRUE(bq25798_set_charge_current_limit(h, 1500));
    // enough input power at 5 V that the charge current limit, not the input, sets fast charge
    ASSERT_TRUE(bq25798_set_input_current_limit(h, 3000));

    // Each row is one supply and battery state, with the charge state and readings expected under
    // the 4200 mV and 1500 mA limits set above.
    const struct {
        bool usb;
        unsigned battery_mv;
        int load_ma;
        Bq25798ChargeState state;
        int battery_ma;
        unsigned usb_mv;
    } cases[] = {
        {true, 3800, 150, Bq25798ChargeStateFast, 1500, 5000},
        {true, 4150, 150, Bq25798ChargeStateTaper, 750, 5000},     // falls over the last 100 mV
        {true, 2900, 150, Bq25798ChargeStatePreCharge, 120, 5000}, // the chip's default 120 mA
        {true, 4200, 150, Bq25798ChargeStateDone, 0, 5000},
        {false, 3600, 250, Bq25798ChargeStateNotCharging, -250, 0}, // discharging: negative current
    };
    // The taper row sits halfway through the last 100 mV (4150 of 4100..4200) and expects half of
    // 1500 mA, which is 750; on battery the current is the load, negated.
    for(const auto& c : cases) {
        set_power(c.usb, c.battery_mv, c.load_ma);
        Bq25798Status status;
        Bq25798Adc adc;
        ASSERT_TRUE(bq25798_read_status(h, &status));
        ASSERT_TRUE(bq25798_read_adc(h, &adc));
        EXPECT_EQ(bq25798_status_vbus_present(&status), c.usb) << c.battery_mv;
        EXPECT_TRUE(bq25798_status_battery_present(&status));
        EXPECT_EQ(bq25798_status_charge_state(&status), c.state) << c.battery_mv;
        EXPECT_EQ(adc.battery_voltage_mv, c.battery_mv);
        EXPECT_EQ(adc.battery_current_ma, c.battery_ma) << c.battery_mv;
        EXPECT_EQ(adc.usb_voltage_mv, c.usb_mv);
        // With USB in, the system voltage is the battery voltage but at least 3700 mV, so 2900
        // expects 3700 and 4150 expects 4150; on battery it equals the battery voltage.
        EXPECT_EQ(adc.system_voltage_mv, c.usb ? std::max(c.battery_mv, 3700u) : c.battery_mv);
        // The thermistor and die readings do not depend on the row, so each pass expects the same
        // values.
        EXPECT_NEAR(adc.thermistor_percent, 606 * 0.0976563, 1e-3);
        EXPECT_FLOAT_EQ(adc.die_temperature_c, 30.0f);
        // The status struct carries raw register bytes: status[0] is register 0x1B and fault[1] is
        // register 0x21.
        EXPECT_EQ(status.status[0], b->charger.peek(0x1B));
        EXPECT_EQ(status.fault[1], b->charger.peek(0x21));
    }
}

TEST_F(Bq25798Test, VbusChangeRaisesTheFlagAndReadingClearsIt) {
    ASSERT_TRUE(bq25798_configure(h));
    // Starts at all ones, so a read that wrote nothing would fail the zero check.
    uint32_t flags = 0xFFFFFFFF;
    ASSERT_TRUE(bq25798_read_interrupt_flags(h, &flags)); // whatever configuring raised
    ASSERT_TRUE(bq25798_read_interrupt_flags(h, &flags));
    EXPECT_EQ(flags, 0u) << "flags clear on read";

    // INT is a pulse on each newly set unmasked flag
    std::atomic<int> pulses{0};
    // Counts only low levels, one per pulse of the line.
    b->charger.set_int_line_handler([&](bool level) {
        if(!level) pulses++;
    });
    // Unplugging USB is one VBUS change: exactly one pulse, and the VBUS flag stays set until it
    // is read.
    set_power(false, 3900, 150);
    EXPECT_EQ(pulses.load(), 1) << "unmasked VBUS flag pulses INT";
    ASSERT_TRUE(bq25798_read_interrupt_flags(h, &flags));
    EXPECT_NE(flags & BQ25798_FLAG_VBUS_PRESENT, 0u);
    ASSERT_TRUE(bq25798_read_interrupt_flags(h, &flags));
    EXPECT_EQ(flags, 0u) << "flags clear on read";
}
