#pragma once

// Solomon Systech SSD1320 OLED controller on the back display's SPI bus. The data/command line
// is low for command bytes and high for data bytes. The panel shows 160 × 80 pixels from a
// buffer of 80 rows of 80 bytes, two pixels per byte (left pixel in the low nibble).

#include <quon_hal_spi.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_WIDTH (160U)
#define SSD1320_HEIGHT (80U)
#define SSD1320_BUFFER_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2U)
#define SSD1320_SPI_TIMEOUT_MS (100U)

/// Init table entries: a length byte n followed by n + 1 command bytes (n at most 15), or
/// SSD1320_TABLE_DELAY followed by a delay in milliseconds; SSD1320_TABLE_END ends the table.
#define SSD1320_TABLE_DELAY (0xFEU)
#define SSD1320_TABLE_END (0xFFU)

/// The panel's power-on sequence: supply-enable pin low and data/command pin high, the init
/// table, a cleared RAM, the supply on, then the display on.
void ssd1320_init(void);
/// Sends an init table in the format above. Running past `size` or a length above 15 is a
/// programming error.
void ssd1320_send_init_table(const uint8_t* table, size_t size);
/// Sends `length` command bytes in one transaction.
void ssd1320_send_command(QuonHalSpiBusHandle* handle, const uint8_t* bytes, size_t length);
/// Display off while sleeping, on otherwise.
void ssd1320_sleep_mode(bool sleep);
void ssd1320_set_contrast(uint8_t value);
/// Writes SSD1320_BUFFER_SIZE bytes to the panel's visible window in one transaction.
void ssd1320_draw(const uint8_t* buffer);
/// Fills the visible window with black.
void ssd1320_clear(void);

#ifdef __cplusplus
}
#endif
