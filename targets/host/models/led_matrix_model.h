#pragma once

// The front display's LED drivers and row driver.
//
// Driver chain: a chain of three 16-bit-PWM constant-current LED drivers on a two-line link
// (data and latch enable), one clock per bit pair of the link bytes (first clock in the two
// highest bits, latch enable the higher bit of each pair). A command is the number of clocks
// the latch-enable line stays high at the end of a run of data: Data Latch (1) moves the last
// nine words into the frame being built, Vsync (3) starts a new frame, the configuration
// writes (4, 6, 8, 10) store the last three words, Enable/Disable Operation (12/13) switch
// the outputs, Preactive (14) opens a configuration write.
//
// Wiring: the nine words of a latch are three pixels (blue, green, red each); group g of the
// frame holds transmit positions 3g..3g+2; transmit position t lights the pixel at row
// (15 - g%16 for g%16 < 8, else g%16 - 8) and column t/48 + (2 - t%3) × 24. A frame is
// complete after 384 latches and then shown.
//
// Row driver: an 8-bit shift register fed by a 24-byte scan table sent round and round. Bit 5
// (0x20) of an entry blanks the rows; the outputs are on when no entry of the table blanks.

#include <array>
#include <vector>
#include <cstdint>
#include <mutex>

namespace board {

class LedMatrixModel {
public:
    static constexpr unsigned kWidth = 72, kHeight = 16;
    static constexpr unsigned kPixels = kWidth * kHeight;
    static constexpr unsigned kGroups = kPixels / 3;

    struct Rgb16 {
        uint16_t red = 0, green = 0, blue = 0;
    };

    enum Command : uint8_t {
        DataLatch = 1,
        Vsync = 3,
        WriteCfg1 = 4,
        WriteCfg2 = 6,
        WriteCfg3 = 8,
        WriteCfg4 = 10,
        EnableOperation = 12,
        DisableOperation = 13,
        Preactive = 14,
    };

    /// Bytes clocked out on the link (one DMA transfer or a direct write).
    void feed_link(const uint8_t* bytes, size_t size);
    /// The scan table as the row driver receives it, round and round.
    void set_scan_table(const uint8_t* table, size_t size);
    /// Display power line: without power the drivers forget everything.
    void set_power(bool on);

    /// Transmit position t → pixel index y × 72 + x.
    static unsigned pixel_of_transmit_index(unsigned t);

    /// What the LEDs show now: the last complete frame, dark while the drivers are off,
    /// unpowered or the rows are blanked.
    std::array<Rgb16, kPixels> picture() const;
    /// The last complete frame as latched, whatever the outputs do.
    std::array<Rgb16, kPixels> latched_frame() const;
    bool lit() const;
    bool rows_on() const;
    bool operating() const;
    /// Configuration register n (1..4) of chip c (0 nearest the controller).
    uint16_t config(unsigned n, unsigned chip) const;
    uint32_t frames_completed() const;
    uint32_t vsync_count() const;
    /// The scan table the row driver received last.
    std::vector<uint8_t> scan_table() const;
    /// Frames completed when the rows last went from blanked to on (0 while they are blanked).
    uint32_t rows_on_since_frame() const;

private:
    void clock(bool latch, bool data);
    void command(unsigned clocks);
    uint16_t word_back(unsigned index) const; // 0: the last word shifted in

    mutable std::mutex mutex_;
    std::array<uint16_t, 9> shift_{}; // last 144 bits, newest word last
    bool latch_high_ = false;
    unsigned latch_clocks_ = 0;
    unsigned group_ = 0;
    std::array<Rgb16, kPixels> building_{};
    std::array<Rgb16, kPixels> shown_{};
    std::array<std::array<uint16_t, 3>, 5> config_{};
    bool operating_ = false;
    bool rows_on_ = false;
    bool powered_ = true;
    uint32_t frames_ = 0;
    uint32_t vsyncs_ = 0;
    std::vector<uint8_t> scan_table_;
    uint32_t rows_on_since_ = 0;
};

} // namespace board
