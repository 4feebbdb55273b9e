// Bit stream of the LED driver chain. Each link byte carries four clocks, the first in the two
// highest bits; in each bit pair the higher bit is latch enable, the lower one data.

#include "front_display_encoding.h"

#include <core/check.h>

#include <cmath>
#include <cstring>

namespace {

// A data nibble spread over four clocks (data in the lower bit of each pair).
constexpr uint8_t kSpread[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

constexpr unsigned kGroupPixels = 3;
constexpr unsigned kGroupBytes = kGroupPixels * 3 * FRONT_DISPLAY_WORD_BYTES;
// Latch enable of the last clock of a word: bit 1 of its fourth byte.
constexpr uint8_t kLastClockLatch = 0x02;

} // namespace

uint8_t front_display_effective_brightness(int setting, uint32_t light_level) {
    if(setting != static_cast<int>(FRONT_DISPLAY_BRIGHTNESS_AUTO)) {
        if(setting < 0) return 0;
        return static_cast<uint8_t>(setting > 100 ? 100 : setting);
    }
    const uint32_t level = light_level > 10 ? 10 : light_level;
    const uint32_t brightness = 25 + 75 * level * level / 100;
    return static_cast<uint8_t>(brightness > 100 ? 100 : brightness);
}

void front_display_gamma_build(FrontDisplayGammaLut& gamma, uint8_t brightness) {
    const uint32_t scale = (brightness > 100 ? 100U : brightness) * 65535U / 100U;
    const float exponent = 1.0f / FRONT_DISPLAY_GAMMA;
    for(unsigned i = 0; i < gamma.size(); i++) {
        const float level = std::pow(static_cast<float>(i) / 255.0f, exponent);
        gamma[i] = static_cast<uint16_t>(static_cast<float>(scale) * level);
    }
}

void front_display_index_build(FrontDisplayIndexLut& index) {
    for(unsigned t = 0; t < index.size(); t++) {
        const unsigned group = t / kGroupPixels, position = t % kGroupPixels, row = group % 16;
        // the rows of a column run 15..8 on the upper half of the chain, then 0..7
        const unsigned y = row < 8 ? 15 - row : row - 8;
        const unsigned x = t / 48 + (2 - position) * 24;
        index[t] = static_cast<uint16_t>(y * FRONT_DISPLAY_WIDTH + x);
    }
}

void front_display_word_encode(uint8_t* out, uint16_t value, unsigned latch_clocks) {
    quon_check(out && latch_clocks <= 16);
    for(unsigned i = 0; i < FRONT_DISPLAY_WORD_BYTES; i++) out[i] = kSpread[(value >> (12 - 4 * i)) & 0x0F];
    for(unsigned clock = 16 - latch_clocks; clock < 16; clock++)
        out[clock / 4] |= static_cast<uint8_t>(0x02 << (2 * (3 - clock % 4)));
}

void front_display_word_lut_build(FrontDisplayWordLut& words, const FrontDisplayGammaLut& gamma) {
    for(unsigned i = 0; i < gamma.size(); i++) front_display_word_encode(words[i].data(), gamma[i], 0);
}

void front_display_frame_encode(uint8_t* stream, const uint8_t* frame, const FrontDisplayIndexLut& index,
                                const FrontDisplayWordLut& words) {
    quon_check(stream && frame);
    uint8_t* out = stream;
    for(unsigned t = 0; t < FRONT_DISPLAY_PIXELS; t += kGroupPixels) {
        for(unsigned p = 0; p < kGroupPixels; p++) {
            const uint8_t* pixel = frame + index[t + p] * 3U;
            if((pixel[0] | pixel[1] | pixel[2]) == 0) {
                std::memset(out, 0, 3 * FRONT_DISPLAY_WORD_BYTES);
            } else {
                std::memcpy(out, words[pixel[0]].data(), FRONT_DISPLAY_WORD_BYTES);
                std::memcpy(out + 4, words[pixel[1]].data(), FRONT_DISPLAY_WORD_BYTES);
                std::memcpy(out + 8, words[pixel[2]].data(), FRONT_DISPLAY_WORD_BYTES);
            }
            out += 3 * FRONT_DISPLAY_WORD_BYTES;
        }
        out[-1] |= kLastClockLatch; // Data Latch: the group's nine words go to the outputs
    }
}

void front_display_frame_encode_black(uint8_t* stream) {
    quon_check(stream);
    std::memset(stream, 0, FRONT_DISPLAY_STREAM_SIZE);
    for(unsigned end = kGroupBytes; end <= FRONT_DISPLAY_STREAM_SIZE; end += kGroupBytes)
        stream[end - 1] = kLastClockLatch;
}

void front_display_register_write_encode(uint8_t* out, LedDriverCommand command, uint16_t first, uint16_t second,
                                         uint16_t third) {
    quon_check(out && command <= LedDriverCmdMbist);
    const unsigned n = command;
    front_display_word_encode(out, 0, LedDriverCmdPreactive);
    out += FRONT_DISPLAY_WORD_BYTES;
    for(unsigned repetition = 0; repetition < 3; repetition++) {
        const bool last = repetition == 2;
        // the command's clocks close the 48-clock run: they start in the first value's word and
        // reach back into the second and third only for commands longer than 16 clocks
        const unsigned on_first = last ? (n < 16 ? n : 16) : 0;
        const unsigned on_second = last && n > 16 ? (n - 16 < 16 ? n - 16 : 16) : 0;
        const unsigned on_third = last && n > 32 ? n - 32 : 0;
        front_display_word_encode(out, third, on_third);
        front_display_word_encode(out + 4, second, on_second);
        front_display_word_encode(out + 8, first, on_first);
        out += 3 * FRONT_DISPLAY_WORD_BYTES;
    }
}
