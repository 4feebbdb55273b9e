// SSD1320: commands with the data/command line low, display RAM writes with it high, each
// operation one transaction on the back display's SPI handle.

#include <ssd1320/ssd1320.h>

#include <quon_hal_gpio.h>

#include <core/check.h>
#include <core/kernel.h>

#include <array>

namespace {

QuonHalSpiBusHandle* const kHandle = &quon_hal_spi_bus_handle_display;

constexpr uint8_t kMaxEntryLength = 15;

// clang-format off
constexpr uint8_t kInitTable[] = {
    0, 0xAE,                   // display off
    1, 0xD5, 0x22,             // clock divider and oscillator frequency
    1, 0xA8, 0x4F,             // multiplex ratio: 80 rows
    1, 0xD3, 0x78,             // display offset
    1, 0xA2, 0x00,             // display start line
    0, 0xA1,                   // segment remap
    0, 0xC0,                   // common scan direction
    1, 0xDA, 0x32,             // common pins configuration
    1, 0x81, 0x27,             // contrast
    1, 0xBC, 0x10,             // pre-charge voltage
    1, 0xD9, 0x42,             // pre-charge period
    1, 0xDB, 0x30,             // common deselect voltage
    1, 0xAD, 0x10,             // internal reference
    3, 0xD8, 0xD5, 0xF0, 0x21, // display enhancement
    15, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F, // grey levels
    1, 0x20, 0x00,             // horizontal addressing
    0, 0xA4,                   // show the RAM
    0, 0xA6,                   // normal (not inverted)
    SSD1320_TABLE_END,
};
// clang-format on

// Column range 0..79 (two pixels per column byte), row range 0..159.
constexpr uint8_t kWindow[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
constexpr size_t kClearChunk = 32;

void tx(const uint8_t* bytes, size_t size, bool data) {
    quon_hal_gpio_write(&gpio_oled_dc, data);
    quon_check(quon_hal_spi_bus_tx(kHandle, bytes, size, SSD1320_SPI_TIMEOUT_MS));
}

} // namespace

extern "C" {

void ssd1320_send_command(QuonHalSpiBusHandle* handle, const uint8_t* bytes, size_t length) {
    quon_check(handle != nullptr && bytes != nullptr && length > 0);
    quon_hal_spi_acquire(handle);
    quon_hal_gpio_write(&gpio_oled_dc, false);
    quon_check(quon_hal_spi_bus_tx(handle, bytes, length, SSD1320_SPI_TIMEOUT_MS));
    quon_hal_spi_release(handle);
}

void ssd1320_send_init_table(const uint8_t* table, size_t size) {
    quon_check(table != nullptr);
    size_t at = 0;
    for(;;) {
        quon_check(at < size);
        const uint8_t length = table[at++];
        if(length == SSD1320_TABLE_END) return;
        if(length == SSD1320_TABLE_DELAY) {
            quon_check(at < size);
            quon_delay_ms(table[at++]);
            continue;
        }
        quon_check(length <= kMaxEntryLength);
        const size_t count = static_cast<size_t>(length) + 1;
        quon_check(count <= size - at);
        ssd1320_send_command(kHandle, table + at, count);
        at += count;
    }
}

void ssd1320_init(void) {
    quon_hal_gpio_init(&gpio_oled_vcc_en, QuonHalGpioModeOutputPushPull, QuonHalGpioPullNo, QuonHalGpioSpeedLow);
    quon_hal_gpio_write(&gpio_oled_vcc_en, false);
    quon_hal_gpio_init(&gpio_oled_dc, QuonHalGpioModeOutputPushPull, QuonHalGpioPullUp, QuonHalGpioSpeedVeryHigh);
    quon_hal_gpio_write(&gpio_oled_dc, true);
    quon_delay_ms(1);
    ssd1320_send_init_table(kInitTable, sizeof(kInitTable));
    ssd1320_clear();
    quon_hal_gpio_write(&gpio_oled_vcc_en, true);
    quon_delay_ms(5);
    ssd1320_sleep_mode(false);
    quon_delay_ms(10);
}

void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? 0xAE : 0xAF;
    ssd1320_send_command(kHandle, &command, 1);
}

void ssd1320_set_contrast(uint8_t value) {
    const uint8_t command[] = {0x81, value};
    ssd1320_send_command(kHandle, command, sizeof(command));
}

void ssd1320_draw(const uint8_t* buffer) {
    quon_check(buffer != nullptr);
    quon_hal_spi_acquire(kHandle);
    tx(kWindow, sizeof(kWindow), false);
    tx(buffer, SSD1320_BUFFER_SIZE, true);
    quon_hal_spi_release(kHandle);
}

void ssd1320_clear(void) {
    static constexpr std::array<uint8_t, kClearChunk> kZeros{};
    quon_hal_spi_acquire(kHandle);
    tx(kWindow, sizeof(kWindow), false);
    for(size_t sent = 0; sent < SSD1320_BUFFER_SIZE; sent += kClearChunk) tx(kZeros.data(), kZeros.size(), true);
    quon_hal_spi_release(kHandle);
}

} // extern "C"
