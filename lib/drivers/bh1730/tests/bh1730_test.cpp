/*
 * Tests the BH1730 driver: bh1730_lux on its own against hand-computed bands, and the I2C calls
 * against a simulated board whose sensor registers follow the ambient light the tests set and are
 * read back with peek. A silenced sensor checks that each driver call, and the hardware layer's
 * light sensor operations, report failure until it answers again.
 */
#include <bh1730/bh1730.h>

#include "board_fixture.h"

#include <cmath>

namespace {

class Bh1730Test : public PoweredBoard {
protected:
    void set_lux(double lux) {
        b->state.update(board::Change::Light, [&](board::Surroundings& s) { s.lux = lux; });
    }
    // h is the main I2C bus handle used by every call here.
    QuonHalI2cBusHandle* h = &quon_hal_i2c_handle_main;
};

} // namespace

TEST(Bh1730Lux, FormulaBands) {
    struct Case {
        uint16_t d0, d1;
        float lux;
    } cases[] = {
        {0, 0, 0.0f},
        {0, 500, 0.0f},                                       // no channel 0: dark, not a division by zero
        {100, 20, (129.0f - 54.66f) * 102.6f / 102.5696f},    // ratio 0.2
        {1000, 400, (795.0f - 343.6f) * 102.6f / 102.5696f},  // ratio 0.4
        {1000, 800, (510.0f - 276.0f) * 102.6f / 102.5696f},  // ratio 0.8
        {1000, 2000, (276.0f - 260.0f) * 102.6f / 102.5696f}, // ratio 2.0
        {1000, 2130, 0.0f},                                   // ratio 2.13 and above
        {100, 26, (79.5f - 22.334f) * 102.6f / 102.5696f},    // 0.26 belongs to the second band
    };
    for(const Case& c : cases) {
        EXPECT_NEAR(bh1730_lux(c.d0, c.d1), c.lux, 1e-3f) << c.d0 << " " << c.d1;
    }
    // Cross-check against a fixed number: (129 - 54.66) × 102.6 / 102.5696 ≈ 74.36.
    EXPECT_NEAR(bh1730_lux(100, 20), 74.36f, 0.01f);
}

TEST_F(Bh1730Test, InitSetsPowerTimingAndGain) {
    // leave the chip in another configuration first, so the init has something to change
    quon_hal_i2c_acquire(h);
    // Raw command bytes 0x80, 0x81, 0x87 with values other than the ones init writes.
    ASSERT_TRUE(quon_hal_i2c_write_reg_8(h, BH1730_ADDRESS, 0x80, 0x00, 50));
    ASSERT_TRUE(quon_hal_i2c_write_reg_8(h, BH1730_ADDRESS, 0x81, 0x10, 50));
    ASSERT_TRUE(quon_hal_i2c_write_reg_8(h, BH1730_ADDRESS, 0x87, 0x03, 50));
    quon_hal_i2c_release(h);

    ASSERT_TRUE(bh1730_init(h));
    // peek takes the plain register number (0x00 for the control command 0x80); only the low four
    // bits are compared.
    EXPECT_EQ(b->light_sensor.peek(0x00) & 0x0F, 0x03);
    EXPECT_EQ(b->light_sensor.peek(0x01), 0xDA);
    EXPECT_EQ(b->light_sensor.peek(0x07), 0x00);
}

TEST_F(Bh1730Test, ReadsFollowTheAmbientLight) {
    ASSERT_TRUE(bh1730_init(h));
    for(double lux : {0.0, 10.0, 150.0, 1000.0, 10000.0, 30000.0}) {
        set_lux(lux);
        uint16_t d0 = 0, d1 = 0;
        float measured = -1;
        ASSERT_TRUE(bh1730_read_raw_data0(h, &d0));
        ASSERT_TRUE(bh1730_read_raw_data1(h, &d1));
        ASSERT_TRUE(bh1730_read_lux(h, &measured));
        EXPECT_EQ(d0, b->light_sensor.peek(0x14) | b->light_sensor.peek(0x15) << 8) << lux;
        EXPECT_EQ(d1, b->light_sensor.peek(0x16) | b->light_sensor.peek(0x17) << 8) << lux;
        EXPECT_NEAR(measured, bh1730_lux(d0, d1), 1e-3f);
        // Allowed error is 1 lux plus 1 %, e.g. ±11 at 1000 lux.
        EXPECT_NEAR(measured, lux, 1.0 + lux * 0.01) << lux;
    }
}

TEST_F(Bh1730Test, SilentSensorFailsEveryCallUntilItAnswers) {
    b->light_sensor.set_silent(true);
    uint16_t raw = 0;
    float lux = 0;
    EXPECT_FALSE(bh1730_init(h));
    EXPECT_FALSE(bh1730_read_raw_data0(h, &raw));
    EXPECT_FALSE(bh1730_read_raw_data1(h, &raw));
    EXPECT_FALSE(bh1730_read_lux(h, &lux));
    // the hardware layer's operations report the same
    EXPECT_FALSE(quon_hal_light_sensor_init(h));
    EXPECT_FALSE(quon_hal_light_sensor_read_lux(h, &lux));

    b->light_sensor.set_silent(false);
    set_lux(1000);
    EXPECT_TRUE(quon_hal_light_sensor_init(h));
    ASSERT_TRUE(quon_hal_light_sensor_read_lux(h, &lux));
    EXPECT_NEAR(lux, 1000, 11);
}
