// The charger model with its battery, against the registers its driver reads; time is the test's.

#include "bq25798_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace board;

namespace {

class Charger : public ::testing::Test {
protected:
    // The model sits on the bus at its address and reads the test's `now` as its clock, so
    // simulated time moves only when a test adds to it. Every INT level change is appended to
    // int_levels, and every board state change is passed to the model.
    Charger() : bq(state) {
        bus.attach(Bq25798Model::kAddress, &bq);
        bq.set_clock([this] { return now; });
        bq.set_int_line_handler([this](bool level) { int_levels.push_back(level); });
        state.add_listener([this](Change) { bq.on_state_changed(); });
        // as the driver configures it: only VBUS-present unmasked, ADC on, 4.2 V, 1.5 A
        write(0x28, {0xFE, 0xFF, 0xFF, 0xFF});
        write(0x2E, {0x80});
        // 0x01A4 is 420, which the existing comment gives as 4.2 V, i.e. 10 mV steps.
        write(0x01, {0x01, 0xA4});
        write(0x03, {0x00, 150});
    }
    // The register address goes first, then the data bytes, in a single bus write.
    void write(uint8_t reg, std::vector<uint8_t> data) {
        data.insert(data.begin(), reg);
        ASSERT_TRUE(bus.write(Bq25798Model::kAddress, data.data(), data.size()));
    }
    std::vector<uint8_t> read(uint8_t reg, size_t size) {
        std::vector<uint8_t> out(size);
        EXPECT_TRUE(bus.write_read(Bq25798Model::kAddress, &reg, 1, out.data(), size));
        return out;
    }
    // Two bytes, high first, read as signed 16 bits, so a draining battery reads negative (e.g.
    // -3000).
    int reg16(uint8_t reg) {
        auto d = read(reg, 2);
        return static_cast<int16_t>(d[0] << 8 | d[1]);
    }
    // The charge state is the top three bits of 0x1C, 0 to 7.
    unsigned charge_state() { return read(0x1C, 1)[0] >> 5; }
    void set(const std::function<void(Surroundings&)>& edit) { state.update(Change::Power, edit); }

    uint64_t now = 1000;
    BoardState state;
    I2cBus bus;
    Bq25798Model bq;
    std::vector<bool> int_levels;
};

TEST_F(Charger, ChargeCycleWalksTheStatesAndTheBatteryFollows) {
    set([](Surroundings& s) {
        s.battery_mv = 2100;
        s.battery_capacity_mah = 10; // a small cell: the whole cycle in a few simulated minutes
    });
    std::vector<unsigned> states;
    int last_mv = 0;
    // The clock advances in steps of 100 until state 7 appears or the clock reaches 600000. Each
    // state is checked once, when it first appears.
    while(now < 600000 && (states.empty() || states.back() != 7)) {
        now += 100;
        unsigned st = charge_state();
        int mv = reg16(0x3B), ma = reg16(0x33);
        if(states.empty() || states.back() != st) {
            states.push_back(st);
            // the current of each state: trickle, pre-charge, fast at the limit, taper, none
            switch(st) {
            case 1: EXPECT_EQ(ma, 100); break;
            case 2:
                EXPECT_EQ(ma, 120);
                EXPECT_LT(mv, 3000);
                break;
            case 3: EXPECT_EQ(ma, 1500); break;
            case 4: EXPECT_TRUE(ma > 200 && ma < 1500) << ma; break;
            case 7: EXPECT_EQ(ma, 0); break;
            default: ADD_FAILURE() << "charge state " << st;
            }
        }
        EXPECT_GE(mv, last_mv) << "charging never lowers the voltage";
        EXPECT_EQ(static_cast<int>(state.get().battery_mv), mv) << "the board state shows the battery's voltage";
        last_mv = mv;
    }
    EXPECT_EQ(states, std::vector<unsigned>({1, 2, 3, 4, 7}));
    EXPECT_GT(last_mv, 4150);
    EXPECT_LE(last_mv, 4200);
    // The flag is latched in the register, but with its interrupt masked the INT line never moved.
    EXPECT_TRUE(read(0x23, 1)[0] & 0x80) << "charge-state flag set (masked: no pulse)";
    EXPECT_TRUE(int_levels.empty());

    // full and plugged: the adapter carries the system, the battery stays full
    now += 60000;
    EXPECT_EQ(charge_state(), 7u);
    EXPECT_EQ(reg16(0x3B), last_mv);

    // unplugged under load the battery drains; plugged again well below full it charges again
    set([](Surroundings& s) {
        s.usb_plugged = false;
        s.battery_load_ma = 3000;
    });
    // Only the VBUS-present flag is unmasked, so unplugging gives one pulse: low, then high.
    EXPECT_EQ(int_levels, std::vector<bool>({false, true})) << "VBUS-present flag pulses INT";
    EXPECT_EQ(charge_state(), 0u);
    EXPECT_EQ(reg16(0x33), -3000);
    now += 5000;
    int drained = reg16(0x3B);
    EXPECT_LT(drained, 4000);
    now += 1000;
    EXPECT_LT(reg16(0x3B), drained);
    set([](Surroundings& s) {
        s.usb_plugged = true;
        s.battery_load_ma = 150;
    });
    EXPECT_EQ(charge_state(), 3u);

    // a voltage set from outside takes over at once
    set([](Surroundings& s) { s.battery_mv = 3300; });
    EXPECT_EQ(reg16(0x3B), 3300);
}

// These are the inputs plus the expected battery current (negative when draining), USB input
// current, and input-limit status.
struct InputCase {
    unsigned vbus_mv, input_limit_ma, load_ma;
    int battery_ma;
    int usb_ma;
    bool limited;
};

class ChargerInput : public Charger, public ::testing::WithParamInterface<InputCase> {};

// Worked with the header figures, the first case draws (570 + 5700) mW / 0.9 ≈ 6967 mW; at 5 V
// that is 1393 mA, and at 9 V 774 mA. With a 500 mA limit, 2500 mW × 0.9 = 2250 mW; minus 570 mW
// leaves 1680 mW, or 442 mA into the battery at 3.8 V. A 1000 mA load needs 3800 mW, so the 1550
// mW shortfall, about 408 mA, comes out of the battery.
TEST_P(ChargerInput, InputLimitIsSharedBetweenSystemAndBattery) {
    const InputCase& c = GetParam();
    set([&](Surroundings& s) {
        s.battery_mv = 3800;
        s.battery_load_ma = static_cast<int>(c.load_ma);
    });
    bq.set_vbus_mv(c.vbus_mv);
    // The limit is written in 10 mA units, high byte first: 3000 mA becomes 300, i.e. 0x01, 0x2C.
    write(0x06, {static_cast<uint8_t>(c.input_limit_ma / 10 >> 8), static_cast<uint8_t>(c.input_limit_ma / 10)});
    EXPECT_EQ(reg16(0x33), c.battery_ma);
    EXPECT_EQ(reg16(0x31), c.usb_ma);
    EXPECT_EQ(reg16(0x35), static_cast<int>(c.vbus_mv));
    EXPECT_EQ(reg16(0x37), static_cast<int>(c.vbus_mv));
    EXPECT_EQ((read(0x1B, 1)[0] & 0x80) != 0, c.limited) << "input current regulation status";
}

// System power 150 mA at 3.8 V = 570 mW; charging 1.5 A at 3.8 V = 5700 mW; 90 % efficiency.
INSTANTIATE_TEST_SUITE_P(Inputs, ChargerInput,
                         ::testing::Values(InputCase{5000, 3000, 150, 1500, 1393, false},
                                           InputCase{9000, 3000, 150, 1500, 774, false},
                                           InputCase{5000, 500, 150, 442, 500, true},
                                           InputCase{5000, 500, 1000, -408, 500, true}));

TEST_F(Charger, AdcEnableChargeEnableBatteryFlagAndRegisterReset) {
    set([](Surroundings& s) { s.battery_mv = 3800; });
    EXPECT_EQ(reg16(0x3B), 3800);
    write(0x2E, {0x00});
    set([](Surroundings& s) { s.battery_mv = 3700; });
    EXPECT_EQ(reg16(0x3B), 3800) << "ADC off: the last conversion stays";
    // Setting 0xC0 starts a single conversion. The register then reads back 0x40, as the next
    // check expects.
    write(0x2E, {0xC0}); // one-shot
    EXPECT_EQ(reg16(0x3B), 3700);
    EXPECT_EQ(read(0x2E, 1)[0], 0x40) << "one-shot turns the ADC off after its conversion";
    EXPECT_TRUE(read(0x24, 1)[0] & 0x20) << "ADC-done flag";
    write(0x2E, {0x80});

    // 0x82 clears bit 0x20, the charge-enable bit that the reset check below expects to be set
    // again.
    write(0x0F, {0x82}); // charge enable off, the rest as before
    EXPECT_EQ(charge_state(), 0u);
    EXPECT_EQ(reg16(0x33), 0) << "plugged, not charging: the adapter carries the system";
    EXPECT_GT(reg16(0x31), 0);

    read(0x23, 1);
    set([](Surroundings& s) { s.battery_present = false; });
    EXPECT_TRUE(read(0x23, 1)[0] & 0x02) << "battery-present flag";
    EXPECT_FALSE(read(0x1D, 1)[0] & 0x01);
    EXPECT_EQ(reg16(0x3B), 0);

    // Writing 0x40 to 0x09 resets the registers. The checks that follow read back the defaults.
    write(0x09, {0x40});
    EXPECT_TRUE(read(0x0F, 1)[0] & 0x20) << "charge enable back to its default";
    EXPECT_EQ(read(0x2E, 1)[0], 0x00);
    EXPECT_EQ(read(0x01, 2), std::vector<uint8_t>({0x01, 0xA4})) << "one-cell charge voltage by default";
    EXPECT_EQ(read(0x09, 1)[0], 0x05) << "termination current default, reset bit self-clears";
}

} // namespace
