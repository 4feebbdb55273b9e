#include <ssd1320/ssd1320.h>

#include "board_fixture.h"

#include <board_pins.h>

#include <vector>

namespace {

class Ssd1320Test : public PoweredBoard {};

std::vector<uint8_t> pattern_buffer() {
    std::vector<uint8_t> buffer(SSD1320_BUFFER_SIZE);
    for(size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<uint8_t>(i * 7 + i / 80);
    return buffer;
}

// What the panel must show for a packed buffer: the low nibble is the left pixel.
std::vector<uint8_t> unpack(const std::vector<uint8_t>& buffer) {
    std::vector<uint8_t> picture(SSD1320_WIDTH * SSD1320_HEIGHT);
    for(size_t i = 0; i < buffer.size(); i++) {
        picture[i * 2] = buffer[i] & 0x0F;
        picture[i * 2 + 1] = buffer[i] >> 4;
    }
    return picture;
}

} // namespace

TEST_F(Ssd1320Test, InitClearsTheRamAndLightsThePanel) {
    // scribble on the RAM first: the init must clear what the controller held
    const std::vector<uint8_t> scribble = pattern_buffer();
    b->oled.spi_bytes(scribble.data(), scribble.size(), true);

    ssd1320_init();
    EXPECT_TRUE(b->gpio.level(board::pins::oled_vcc_enable));
    EXPECT_TRUE(b->oled.lit());
    EXPECT_EQ(b->oled.unknown_commands(), 0u);
    EXPECT_EQ(b->oled.contrast(), 0x27);
    EXPECT_EQ(b->oled.picture(), std::vector<uint8_t>(SSD1320_WIDTH * SSD1320_HEIGHT, 0));
}

TEST_F(Ssd1320Test, DrawFillsTheVisibleWindow) {
    ssd1320_init();
    const std::vector<uint8_t> buffer = pattern_buffer();
    ssd1320_draw(buffer.data());
    EXPECT_EQ(b->oled.picture(), unpack(buffer));
    // a second frame lands in the same place, whatever the first left the address pointer at
    std::vector<uint8_t> second(buffer.rbegin(), buffer.rend());
    ssd1320_draw(second.data());
    EXPECT_EQ(b->oled.picture(), unpack(second));

    ssd1320_clear();
    EXPECT_EQ(b->oled.picture(), std::vector<uint8_t>(SSD1320_WIDTH * SSD1320_HEIGHT, 0));
}

TEST_F(Ssd1320Test, ContrastAndSleep) {
    ssd1320_init();
    ssd1320_set_contrast(59);
    EXPECT_EQ(b->oled.contrast(), 59);
    ssd1320_sleep_mode(true);
    EXPECT_FALSE(b->oled.lit());
    ssd1320_sleep_mode(false);
    EXPECT_TRUE(b->oled.lit());
}

TEST_F(Ssd1320Test, InitTableEntriesAndDelays) {
    // a delay entry's byte is a time, not a command; entries after it still run
    const uint8_t table[] = {1, 0x81, 0x10, SSD1320_TABLE_DELAY, 0xAF, 0,   0xAF,
                             1, 0x81, 0x42, SSD1320_TABLE_END,   0,    0xAE};
    ssd1320_send_init_table(table, sizeof(table));
    EXPECT_EQ(b->oled.unknown_commands(), 0u);
    EXPECT_EQ(b->oled.contrast(), 0x42);
    quon_hal_gpio_init_simple(&gpio_oled_vcc_en, QuonHalGpioModeOutputPushPull);
    quon_hal_gpio_write(&gpio_oled_vcc_en, true);
    EXPECT_TRUE(b->oled.lit()); // the entry after the end marker was not sent
}
