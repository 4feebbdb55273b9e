#pragma once

// Solomon Systech SSD1320 OLED controller on SPI: a command parser (with each command's
// argument count), the column/row window with horizontal addressing, and the display RAM of
// 160 rows × 80 column bytes (two 4-bit pixels per byte). The panel on this board shows RAM
// rows 0..79, each byte as two pixels side by side, left pixel in the low nibble.

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace board {

class Ssd1320Model {
public:
    static constexpr unsigned kWidth = 160, kHeight = 80;
    static constexpr unsigned kRamRows = 160, kRamColumns = 80;

    /// One byte clocked in while chip select is low; `data` is the data/command line level.
    void spi_byte(uint8_t byte, bool data);
    void spi_bytes(const uint8_t* bytes, size_t size, bool data);

    /// The panel supply (VCC) enable line.
    void set_supply(bool on);

    /// Grey level 0..15 of a panel pixel as the controller drives it (0 while dark).
    uint8_t pixel(unsigned x, unsigned y) const;
    /// True when the panel emits light: supply on and display on.
    bool lit() const;
    uint8_t contrast() const;
    /// The whole visible picture, one byte (0..15) per pixel, row by row; zeros while dark.
    std::vector<uint8_t> picture() const;
    /// Number of commands that were not recognised (their bytes were skipped).
    unsigned unknown_commands() const;

private:
    void execute(uint8_t command, const uint8_t* args);
    void write_ram(uint8_t byte);
    static int argument_count(uint8_t command);

    mutable std::mutex mutex_;
    std::array<uint8_t, kRamRows * kRamColumns> ram_{};
    uint8_t command_[16] = {};
    unsigned command_length_ = 0;
    int command_expected_ = -1;
    unsigned column_start_ = 0, column_end_ = kRamColumns - 1, row_start_ = 0, row_end_ = kRamRows - 1;
    unsigned column_ = 0, row_ = 0;
    uint8_t contrast_ = 0x7F;
    bool display_on_ = false;
    bool supply_ = false;
    bool all_on_ = false;
    bool inverse_ = false;
    unsigned unknown_ = 0;
};

} // namespace board
