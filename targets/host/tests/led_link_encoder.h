#pragma once

// Test-side encoder of the LED driver link, written the way the front display driver encodes:
// nibble spreading, latch-enable clocks at the end of a word, frames in transmit order.

#include <cmath>
#include <cstdint>
#include <vector>

namespace led_link {

inline void put_word(std::vector<uint8_t>& out, uint16_t value, unsigned latch_clocks) {
    static const uint8_t spread[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                       0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};
    uint8_t bytes[4];
    for(int i = 0; i < 4; i++) bytes[i] = spread[value >> (12 - 4 * i) & 0x0F];
    for(unsigned c = 0; c < latch_clocks && c < 16; c++) {
        // clock 15 - c: byte (15 - c) / 4, bit pair position within the byte
        unsigned clock = 15 - c;
        bytes[clock / 4] |= static_cast<uint8_t>(0x02 << (2 * (3 - clock % 4)));
    }
    out.insert(out.end(), bytes, bytes + 4);
}

inline std::vector<uint8_t> register_write(unsigned command, uint16_t first, uint16_t second, uint16_t third) {
    std::vector<uint8_t> out;
    put_word(out, 0, 14);
    for(int rep = 0; rep < 3; rep++) {
        bool last = rep == 2;
        put_word(out, third, last && command > 32 ? command - 32 : 0);
        put_word(out, second, last && command > 16 ? command - 16 : 0);
        put_word(out, first, last ? (command < 16 ? command : 16) : 0);
    }
    return out;
}

inline std::vector<uint16_t> gamma_table(unsigned brightness) {
    std::vector<uint16_t> lut(256);
    uint32_t scale = (brightness > 100 ? 100 : brightness) * 65535u / 100u;
    for(unsigned i = 0; i < 256; i++)
        lut[i] =
            static_cast<uint16_t>(static_cast<float>(scale) * std::pow(static_cast<float>(i) / 255.0f, 1.0f / 0.35f));
    return lut;
}

inline unsigned index_of(unsigned t) {
    unsigned g = t / 3, r = t % 3;
    unsigned y = (g % 16) < 8 ? 15 - (g % 16) : (g % 16) - 8;
    unsigned x = t / 48 + (2 - r) * 24;
    return y * 72 + x;
}

/// `frame`: 72 × 16 pixels of blue, green, red bytes.
inline std::vector<uint8_t> encode_frame(const uint8_t* frame, const std::vector<uint16_t>& gamma) {
    std::vector<uint8_t> out;
    out.reserve(13824);
    for(unsigned t = 0; t < 1152; t++) {
        const uint8_t* px = frame + index_of(t) * 3;
        bool latch = t % 3 == 2;
        put_word(out, gamma[px[0]], 0);
        put_word(out, gamma[px[1]], 0);
        put_word(out, gamma[px[2]], latch ? 1 : 0);
    }
    return out;
}

} // namespace led_link
