// Chip models against what their drivers do on the bus.

#include "bh1730_model.h"
#include "bq25798_model.h"
#include "led_link_encoder.h"
#include "led_matrix_model.h"
#include "ns4168_model.h"
#include "ssd1320_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace board;

namespace {

// Prepends the register byte to the payload so the device sees one write of register then data, as
// the drivers address a register. The vector is taken by value, so the caller's data is left
// unchanged. Returns what the bus reports, which is false when no device acknowledges.
bool write_reg(I2cBus& bus, uint8_t address, uint8_t reg, std::vector<uint8_t> data) {
    data.insert(data.begin(), reg);
    return bus.write(address, data.data(), data.size());
}

// Writes the one register byte and reads size bytes in a single combined transfer. A failed
// transfer returns an empty vector, not zeros, which is how the tests tell a missing device from a
// register that reads zero.
std::vector<uint8_t> read_mem(I2cBus& bus, uint8_t address, uint8_t reg, size_t size) {
    std::vector<uint8_t> out(size);
    if(!bus.write_read(address, &reg, 1, out.data(), size)) return {};
    return out;
}

// The firmware's lux formula for gain 1 and the 102.6 ms integration time.
float lux_from(uint16_t d0, uint16_t d1) {
    // A zero channel 0 yields 0 and also keeps the ratio below from dividing by zero.
    if(d0 == 0) return 0;
    // The band is chosen by the ratio of channel 1 to channel 0. For d0 = 100 and d1 = 20 the
    // ratio is 0.2, so the first line gives 129 - 54.66 = 74.34 before scaling.
    float r = static_cast<float>(d1) / d0, lux = 0;
    if(r < 0.26f)
        lux = 1.290f * d0 - 2.733f * d1;
    else if(r < 0.55f)
        lux = 0.795f * d0 - 0.859f * d1;
    else if(r < 1.09f)
        lux = 0.510f * d0 - 0.345f * d1;
    else if(r < 2.13f)
        lux = 0.276f * d0 - 0.130f * d1;
    // Ratios of 2.13 and above match no band and leave lux at 0. The final factor 102.6 / 102.5696
    // is about 1.0003, so 74.34 becomes roughly 74.36.
    return lux * 102.6f / 102.5696f;
}

// Both I2C models share one BoardState and sit on one bus at their own addresses. The handlers
// record every INT level and power action in order, so tests can compare the whole history. The
// state listener forwards every change to the charger model, so its status and flags follow the
// simulated board.
class I2cModels : public ::testing::Test {
protected:
    I2cModels() : bh(state), bq(state) {
        bus.attach(Bh1730Model::kAddress, &bh);
        bus.attach(Bq25798Model::kAddress, &bq);
        bq.set_int_line_handler([this](bool level) { int_levels.push_back(level); });
        bq.set_power_action_handler([this](Bq25798Model::PowerAction a) { actions.push_back(a); });
        state.add_listener([this](Change) { bq.on_state_changed(); });
    }
    BoardState state;
    I2cBus bus;
    Bh1730Model bh;
    Bq25798Model bq;
    std::vector<bool> int_levels;
    std::vector<Bq25798Model::PowerAction> actions;
};

// No model is attached at 0x40, so both the plain write and the combined read must fail.
TEST_F(I2cModels, UnknownAddressIsNotAcknowledged) {
    uint8_t reg = 0;
    EXPECT_FALSE(bus.write(0x40, &reg, 1));
    EXPECT_TRUE(read_mem(bus, 0x40, 0, 1).empty());
}

// Runs the same sensor sequence once for each ambient lux value listed in the Levels
// instantiation.
class Bh1730Lux : public I2cModels, public ::testing::WithParamInterface<double> {};

TEST_P(Bh1730Lux, DriverInitThenChannelsGiveAmbientLuxBack) {
    state.update(Change::Light, [](Surroundings& s) { s.lux = GetParam(); });
    // Before any init write the channel block reads back as zeros, even with light present.
    ASSERT_EQ(read_mem(bus, 0x52, 0x94, 4), std::vector<uint8_t>({0, 0, 0, 0})) << "powered down before init";
    // Every register byte used here has bit 7 set, as the refusal test further down requires. The
    // value written with 0x81 is read back afterwards to show it was kept.
    ASSERT_TRUE(write_reg(bus, 0x52, 0x80, {0x03}));
    ASSERT_TRUE(write_reg(bus, 0x52, 0x81, {0xDA}));
    ASSERT_TRUE(write_reg(bus, 0x52, 0x87, {0x00}));
    EXPECT_EQ(read_mem(bus, 0x52, 0x81, 1), std::vector<uint8_t>{0xDA});
    auto d = read_mem(bus, 0x52, 0x94, 4);
    ASSERT_EQ(d.size(), 4u);
    // Channels are little endian: bytes {0x10, 0x02} give 0x0210 = 528.
    uint16_t d0 = d[0] | d[1] << 8, d1 = d[2] | d[3] << 8;
    // Reading channel 1 on its own at 0x96 must give the same value as the last two bytes of the
    // four-byte block.
    auto raw1 = read_mem(bus, 0x52, 0x96, 2);
    EXPECT_EQ(raw1[0] | raw1[1] << 8, d1);
    // The tolerance is 2 % plus 1 lux, so 1000 lux allows ±21 and 0 lux allows ±1.
    EXPECT_NEAR(lux_from(d0, d1), GetParam(), GetParam() * 0.02 + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Levels, Bh1730Lux, ::testing::Values(0.0, 10.0, 100.0, 1000.0, 10000.0));

TEST_F(I2cModels, Bh1730RefusesPlainRegisterBytes) {
    EXPECT_FALSE(write_reg(bus, 0x52, 0x00, {0x03})) << "command bit 7 missing";
}

// Bits 5 to 3 of register 0x48 must hold 3. The same byte is compared again after the register
// reset, so it must survive the reset.
TEST_F(I2cModels, Bq25798ProbeLimitsAndRegisterReset) {
    auto part = read_mem(bus, 0xD6, 0x48, 1);
    ASSERT_EQ(part.size(), 1u);
    EXPECT_EQ(part[0] >> 3 & 0x07, 3);
    // 16-bit registers are written high byte first. By the comments, 50 stands for 500 mA and 150
    // for 1500 mA, so 10 mA per step, and 0x01A4 = 420 stands for 4200 mV.
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x06, {0x00, 50}));   // 500 mA input limit
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x03, {0x00, 150}));  // 1500 mA charge limit
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x01, {0x01, 0xA4})); // 4200 mV
    EXPECT_EQ(read_mem(bus, 0xD6, 0x06, 2), std::vector<uint8_t>({0x00, 50}));
    EXPECT_EQ(read_mem(bus, 0xD6, 0x01, 2), std::vector<uint8_t>({0x01, 0xA4}));
    // After this write the input limit no longer reads back as written, which the test takes as
    // the register reset. Only a change is checked, not the default value.
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x09, {0x40}));
    EXPECT_NE(read_mem(bus, 0xD6, 0x06, 2), std::vector<uint8_t>({0x00, 50})) << "register reset restores defaults";
    EXPECT_EQ(read_mem(bus, 0xD6, 0x48, 1), part);
}

TEST_F(I2cModels, Bq25798StatusAndAdcFollowTheBoard) {
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x01, {0x01, 0xA4})); // 4200 mV
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x03, {0x00, 100}));  // 1000 mA
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x2E, {0x80}));
    // The charger model sees this through the state listener installed in the fixture, so the
    // reads below reflect it with no further bus traffic.
    state.update(Change::Power, [](Surroundings& s) {
        s.usb_plugged = true;
        s.battery_present = true;
        s.battery_mv = 3800;
    });
    auto status = read_mem(bus, 0xD6, 0x1B, 5);
    ASSERT_EQ(status.size(), 5u);
    EXPECT_TRUE(status[0] & 0x01) << "VBUS present";
    // The charge state sits in the top three bits of the second status byte: 3 while fast charging
    // here, and 0 once charging is turned off.
    EXPECT_EQ(status[1] >> 5, 3) << "fast charge";
    EXPECT_TRUE(status[2] & 0x01) << "battery present";
    auto adc = read_mem(bus, 0xD6, 0x31, 6);
    // ADC words are big endian. The first checked word is read as signed and matches the 1000 mA
    // charge limit written above.
    EXPECT_EQ(static_cast<int16_t>(adc[2] << 8 | adc[3]), 1000);
    EXPECT_EQ(adc[4] << 8 | adc[5], 5000);
    auto vbat = read_mem(bus, 0xD6, 0x3B, 2);
    EXPECT_EQ(vbat[0] << 8 | vbat[1], 3800);

    // charge disabled: not charging; unplugged and battery gone: no VBUS, no battery
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x0F, {0x00}));
    EXPECT_EQ(read_mem(bus, 0xD6, 0x1C, 1)[0] >> 5, 0);
    state.update(Change::Power, [](Surroundings& s) {
        s.usb_plugged = false;
        s.battery_present = false;
    });
    status = read_mem(bus, 0xD6, 0x1B, 3);
    EXPECT_FALSE(status[0] & 0x01);
    EXPECT_FALSE(status[2] & 0x01);
}

// 0xFE clears only bit 0 of the first mask byte, leaving the VBUS flag as the one unmasked source.
// Writing 0xFF to that byte later masks it again.
TEST_F(I2cModels, Bq25798VbusChangeRaisesUnmaskedFlagAndPulsesIntLine) {
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x28, {0xFE, 0xFF, 0xFF, 0xFF}));
    state.update(Change::Power, [](Surroundings& s) { s.usb_plugged = false; });
    // The line idles high, so one pulse is recorded as a low level followed by a high one, and the
    // line is high afterwards.
    EXPECT_EQ(int_levels, std::vector<bool>({false, true})) << "INT pulses low once";
    EXPECT_TRUE(bq.int_line());
    auto flags = read_mem(bus, 0xD6, 0x22, 4);
    EXPECT_EQ(flags[0] & 0x01, 1);
    // The four-byte read just before consumed the flags, so a second read of the first flag byte
    // returns zero.
    EXPECT_EQ(read_mem(bus, 0xD6, 0x22, 1)[0], 0) << "reading the flags clears them";
    // plug and pull again before the flags are read: one pulse per change
    state.update(Change::Power, [](Surroundings& s) { s.usb_plugged = true; });
    state.update(Change::Power, [](Surroundings& s) { s.usb_plugged = false; });
    // Each cable change adds a low-high pair even though the flags were not read in between,
    // giving 2 + 2 + 2 = 6 recorded levels.
    EXPECT_EQ(int_levels.size(), 6u);
    EXPECT_EQ(int_levels, std::vector<bool>({false, true, false, true, false, true}));

    // masked: the flag is still set but the line stays high
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x28, {0xFF}));
    int_levels.clear();
    state.update(Change::Power, [](Surroundings& s) { s.usb_plugged = true; });
    EXPECT_TRUE(int_levels.empty());
    // The masked change still sets the flag bit; only the pulse is suppressed.
    EXPECT_EQ(read_mem(bus, 0xD6, 0x22, 1)[0] & 0x01, 1);
}

TEST_F(I2cModels, Bq25798ShipModeWaitsForTheCableAndSystemResetActsAtOnce) {
    state.update(Change::Power, [](Surroundings& s) { s.usb_plugged = true; });
    // The value is 2 << 1 | 1 = 5: bit 0 set, with 2 in bits 2 to 1. While the cable is plugged
    // the model only marks the power-off as pending and reports no action.
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x11, {static_cast<uint8_t>(2 << 1 | 1)}));
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(bq.power_off_pending());
    // Removing the cable releases the pending ship-mode action. The value 3 << 1 | 1 = 7 below
    // reports system reset during the write itself.
    state.update(Change::Power, [](Surroundings& s) { s.usb_plugged = false; });
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], Bq25798Model::PowerAction::ShipMode);
    ASSERT_TRUE(write_reg(bus, 0xD6, 0x11, {static_cast<uint8_t>(3 << 1 | 1)}));
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1], Bq25798Model::PowerAction::SystemReset);
}

// The back display driver's init table, as length-prefixed entries flattened to commands.
const std::vector<std::vector<uint8_t>> kOledInit = {
    {0xAE},
    {0xD5, 0x22},
    {0xA8, 0x4F},
    {0xD3, 0x78},
    {0xA2, 0x00},
    {0xA1},
    {0xC0},
    {0xDA, 0x32},
    {0x81, 0x27},
    {0xBC, 0x10},
    {0xD9, 0x42},
    {0xDB, 0x30},
    {0xAD, 0x10},
    {0xD8, 0xD5, 0xF0, 0x21},
    {0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F},
    {0x20, 0x00},
    {0xA4},
    {0xA6}};

// Replays the init table as command bytes, where the last argument false marks commands and true
// marks display data. It then fills a window with a frame.
TEST(Ssd1320, InitThenWindowWriteShowsInDisplayRam) {
    Ssd1320Model oled;
    for(auto& cmd : kOledInit) oled.spi_bytes(cmd.data(), cmd.size(), false);
    EXPECT_EQ(oled.unknown_commands(), 0u);
    EXPECT_EQ(oled.contrast(), 0x27);
    // Sets columns 0x00 to 0x4F and rows 0x00 to 0x9F. Each data byte holds two pixels, low nibble
    // on the left, so the 6400 bytes fill 80 rows of 80 bytes, that is 160 pixels per row.
    const uint8_t window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
    std::vector<uint8_t> frame(6400);
    // i * 7 truncated to a byte gives varied nibbles. For y = 41 and xb = 13 the index is 3293,
    // 3293 * 7 = 23051, and 23051 mod 256 = 11, so pixel (26, 41) is 11 and pixel (27, 41) is 0.
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 7);
    oled.spi_bytes(window, sizeof(window), false);
    oled.spi_bytes(frame.data(), frame.size(), true);
    EXPECT_FALSE(oled.lit());
    // pixel reads 0 while the panel is not lit, even though its RAM was written. It takes both the
    // supply and the display-on command to light it.
    EXPECT_EQ(oled.pixel(3, 0), 0) << "dark until supply and display are on";
    oled.set_supply(true);
    const uint8_t on = 0xAF, contrast[] = {0x81, 59};
    oled.spi_bytes(&on, 1, false);
    oled.spi_bytes(contrast, 2, false);
    EXPECT_TRUE(oled.lit());
    EXPECT_EQ(oled.contrast(), 59);
    for(unsigned y : {0u, 41u, 79u}) {
        for(unsigned xb : {0u, 13u, 79u}) {
            uint8_t byte = frame[y * 80 + xb];
            EXPECT_EQ(oled.pixel(xb * 2, y), byte & 0x0F);
            EXPECT_EQ(oled.pixel(xb * 2 + 1, y), byte >> 4);
        }
    }
    // a narrower window wraps inside itself
    const uint8_t small[] = {0x21, 0x02, 0x03, 0x22, 0x05, 0x06};
    const uint8_t data[] = {0x11, 0x22, 0x33, 0x44};
    oled.spi_bytes(small, sizeof(small), false);
    oled.spi_bytes(data, sizeof(data), true);
    EXPECT_EQ(oled.pixel(4, 5), 1);
    EXPECT_EQ(oled.pixel(6, 5), 2);
    EXPECT_EQ(oled.pixel(4, 6), 3);
    EXPECT_EQ(oled.pixel(7, 6), 4);
    const uint8_t off = 0xAE;
    oled.spi_bytes(&off, 1, false);
    EXPECT_FALSE(oled.lit());
}

class LedMatrix : public ::testing::Test {
protected:
    // Writes registers 4, 6, 8 and 10 with three values each, one 40-byte sequence per register.
    // It then writes register 12 with zeros, after which the model reports operating.
    void init_drivers() {
        const uint16_t cfg[4][3] = {
            {0x1730, 0x1730, 0x1730}, {0x7FFF, 0x73FF, 0x5FFF}, {0x41F7, 0x41F7, 0x41F7}, {0x4001, 0x4001, 0x4001}};
        for(unsigned n = 0; n < 4; n++) {
            auto seq = led_link::register_write(4 + 2 * n, cfg[n][0], cfg[n][1], cfg[n][2]);
            ASSERT_EQ(seq.size(), 40u);
            model.feed_link(seq.data(), seq.size());
        }
        auto en = led_link::register_write(12, 0, 0, 0);
        model.feed_link(en.data(), en.size());
    }
    // Blanked rows use a table filled with 0x20; the tests only ever see the panel lit with the
    // kOn table.
    void rows(bool on) {
        static const uint8_t kOn[24] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
                                        0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};
        uint8_t off[24];
        std::fill(std::begin(off), std::end(off), 0x20);
        model.set_scan_table(on ? kOn : off, 24);
    }
    LedMatrixModel model;
};

// config's first argument 1 to 4 follows the writes to registers 4, 6, 8 and 10 in order, and the
// second picks one of the three values. So config(2, 1) is 0x73FF, from the second write.
TEST_F(LedMatrix, RegisterWritesReachEachChipOfTheChain) {
    init_drivers();
    EXPECT_EQ(model.config(2, 0), 0x7FFF);
    EXPECT_EQ(model.config(2, 1), 0x73FF);
    EXPECT_EQ(model.config(2, 2), 0x5FFF);
    EXPECT_EQ(model.config(1, 2), 0x1730);
    EXPECT_EQ(model.config(4, 1), 0x4001);
    EXPECT_TRUE(model.operating());
}

TEST_F(LedMatrix, EncodedFrameDecodesBackThroughGammaTable) {
    init_drivers();
    rows(false);
    auto gamma = led_link::gamma_table(100);
    std::vector<uint8_t> frame(72 * 16 * 3);
    // 72 * 16 * 3 = 3456 bytes, in blue, green, red order per pixel as the checks below read them.
    // The i / 216 term adds the row number, since one row is 72 * 3 = 216 bytes.
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>((i * 37 + i / 216) & 0xFF);
    frame[0] = frame[1] = frame[2] = 0; // an all-black pixel
    const uint8_t vsync = 0xA8;
    model.feed_link(&vsync, 1);
    auto stream = led_link::encode_frame(frame.data(), gamma);
    // 13824 = 4 * 3456, so there are four stream bytes per frame byte.
    ASSERT_EQ(stream.size(), 13824u);
    // Half the stream must leave the frame incomplete; the count rises only once the second half
    // arrives.
    model.feed_link(stream.data(), stream.size() / 2); // a frame may arrive in pieces
    EXPECT_EQ(model.frames_completed(), 0u);
    model.feed_link(stream.data() + stream.size() / 2, stream.size() - stream.size() / 2);
    EXPECT_EQ(model.frames_completed(), 1u);
    EXPECT_EQ(model.vsync_count(), 1u);
    EXPECT_FALSE(model.lit()) << "rows blanked";
    auto latched = model.latched_frame();
    for(unsigned i = 0; i < 72 * 16; i++) {
        ASSERT_EQ(latched[i].blue, gamma[frame[i * 3]]) << "pixel " << i;
        ASSERT_EQ(latched[i].green, gamma[frame[i * 3 + 1]]) << "pixel " << i;
        ASSERT_EQ(latched[i].red, gamma[frame[i * 3 + 2]]) << "pixel " << i;
    }
    rows(true);
    EXPECT_TRUE(model.lit());
    // picture gives the latched colours only while rows are lit. Index 5 * 72 + 7 is column 7 of
    // row 5.
    EXPECT_EQ(model.picture()[5 * 72 + 7].red, gamma[frame[(5 * 72 + 7) * 3 + 2]]);
    model.set_power(false);
    EXPECT_FALSE(model.lit());
    EXPECT_EQ(model.latched_frame()[100].red, 0) << "unpowered drivers forget the frame";
}

// Indices 0, 1 and 2 land on row 15 at columns 48, 24 and 0, and index 3 moves to row 14. Index 48
// comes back to row 15, one column right of index 0.
TEST(LedMatrixWiring, TransmitPositionsLandOnTheirPixels) {
    EXPECT_EQ(LedMatrixModel::pixel_of_transmit_index(0), 15u * 72 + 48);
    EXPECT_EQ(LedMatrixModel::pixel_of_transmit_index(1), 15u * 72 + 24);
    EXPECT_EQ(LedMatrixModel::pixel_of_transmit_index(2), 15u * 72 + 0);
    EXPECT_EQ(LedMatrixModel::pixel_of_transmit_index(3), 14u * 72 + 48);
    EXPECT_EQ(LedMatrixModel::pixel_of_transmit_index(24), 0u * 72 + 48);
    EXPECT_EQ(LedMatrixModel::pixel_of_transmit_index(48), 15u * 72 + 49);
}

struct PulseCase {
    unsigned pulses;
    unsigned hz;
};
class Ns4168Pulses : public ::testing::TestWithParam<PulseCase> {};

// After the earlier session, every pulse past the first is a low of 5 and a high of 5. The count
// picks the high-pass corner listed in the Modes instantiation. A low of 10000 ends the session
// and disables the amplifier.
TEST_P(Ns4168Pulses, PulseTrainChoosesHighPass) {
    Ns4168Model amp;
    uint64_t t = 1000;
    amp.line_changed(true, t); // a previous session
    amp.line_changed(false, t += 5000);
    amp.line_changed(true, t += 120); // first pulse: the long reset low
    for(unsigned i = 1; i < GetParam().pulses; i++) {
        amp.line_changed(false, t += 5);
        amp.line_changed(true, t += 5);
    }
    EXPECT_TRUE(amp.enabled());
    EXPECT_EQ(amp.pulse_count(), GetParam().pulses);
    EXPECT_EQ(amp.high_pass_hz(), GetParam().hz);
    amp.line_changed(false, t += 10000);
    EXPECT_FALSE(amp.enabled());
}

INSTANTIATE_TEST_SUITE_P(Modes, Ns4168Pulses,
                         ::testing::Values(PulseCase{1, 28}, PulseCase{4, 65}, PulseCase{9, 1820}, PulseCase{12, 20}));

} // namespace
