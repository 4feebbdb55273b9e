// The LED chain's tables and bit stream, checked against the link's clock-level meaning: each
// byte is four clocks (first in the top bits), latch enable the higher bit of each pair.

#include "../front_display_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

// One link clock, with latch enable and data taken from one bit pair.
struct Clock {
    bool latch, data;
};

// Each byte becomes four clocks, taken from the top pair down; the higher bit of a pair is latch
// and the lower is data. For example, 0x40 gives data 1 on the first clock, and 0x03 gives latch
// and data on the last.
std::vector<Clock> clocks_of(const uint8_t* bytes, size_t size) {
    std::vector<Clock> out;
    for(size_t i = 0; i < size; i++)
        for(int shift = 6; shift >= 0; shift -= 2)
            out.push_back({(bytes[i] >> shift & 2) != 0, (bytes[i] >> shift & 1) != 0});
    return out;
}

/// A word read back from its 16 clocks: data MSB first, and which clocks had latch enable.
struct Word {
    uint16_t value = 0;
    std::vector<unsigned> latch_clocks;
};

// A word spans 16 clocks, four bytes, starting at clock word*16. Data bits are shifted in MSB
// first, and the indices of clocks with latch enable are collected.
Word word_at(const std::vector<Clock>& clocks, size_t word) {
    Word w;
    for(unsigned c = 0; c < 16; c++) {
        const Clock& clock = clocks[word * 16 + c];
        w.value = static_cast<uint16_t>(w.value << 1 | clock.data);
        if(clock.latch) w.latch_clocks.push_back(c);
    }
    return w;
}

// The indices of the final n clocks of a word; n = 3 gives {13, 14, 15}, and n = 0 gives none.
std::vector<unsigned> last_clocks(unsigned n) {
    std::vector<unsigned> out;
    for(unsigned c = 16 - n; c < 16; c++) out.push_back(c);
    return out;
}

// With setting 255, the result follows the light level, rising from 25 to 100 at level 10.
// Settings from 0 to 254 ignore the level and are clamped to 100, so 150 gives 100.
TEST(FrontDisplayEncoding, EffectiveBrightness) {
    struct Case {
        int setting;
        uint32_t level;
        uint8_t expected;
    } cases[] = {
        {255, 0, 25},   {255, 1, 25},   {255, 2, 28},  {255, 5, 43},  {255, 9, 85},
        {255, 10, 100}, {255, 40, 100}, // levels above 10 act as 10
        {0, 10, 0},     {60, 0, 60},    {100, 3, 100}, {150, 0, 100}, {254, 10, 100},
    };
    for(const Case& c : cases)
        EXPECT_EQ(front_display_effective_brightness(c.setting, c.level), c.expected)
            << "setting " << c.setting << " level " << c.level;
}

TEST(FrontDisplayEncoding, GammaTableScalesWithBrightness) {
    FrontDisplayGammaLut gamma;
    struct Case {
        uint8_t brightness;
        uint16_t top;
    } cases[] = {{25, 16383}, {100, 65535}, {0, 0}, {200, 65535}};
    for(const Case& c : cases) {
        front_display_gamma_build(gamma, c.brightness);
        EXPECT_EQ(gamma[255], c.top) << int(c.brightness);
        EXPECT_EQ(gamma[0], 0);
        // The table must never decrease from one input to the next.
        for(unsigned i = 1; i < 256; i++) ASSERT_LE(gamma[i - 1], gamma[i]) << i;
    }
    front_display_gamma_build(gamma, 0);
    for(uint16_t v : gamma) ASSERT_EQ(v, 0);
    // the curve, not a straight line: half input is far below half output
    front_display_gamma_build(gamma, 100);
    // The exponent is 1/0.35. Input 128 gives 65535*(128/255)^2.857, about 9,100, well under a
    // fifth of full scale.
    EXPECT_EQ(gamma[128], static_cast<uint16_t>(65535.0f * std::pow(128.0f / 255.0f, 1.0f / 0.35f)));
    EXPECT_LT(gamma[128], 65535 / 5);
}

TEST(FrontDisplayEncoding, PixelOrderVisitsEveryPixelOnce) {
    FrontDisplayIndexLut index;
    front_display_index_build(index);
    struct Case {
        unsigned t, x, y;
    } cases[] = {{0, 48, 15}, {1, 24, 15}, {2, 0, 15}, {3, 48, 14},  {21, 48, 8},
                 {24, 48, 0}, {45, 48, 7}, {47, 0, 7}, {48, 49, 15}, {1151, 23, 7}};
    // Stream position t maps to pixel y*72+x. The first three positions step through columns 48,
    // 24 and 0 of row 15, and then row 14 begins.
    for(const Case& c : cases) EXPECT_EQ(index[c.t], c.y * 72 + c.x) << "t " << c.t;
    // Distinct values numbering FRONT_DISPLAY_PIXELS with the largest at FRONT_DISPLAY_PIXELS-1
    // means every pixel 0..PIXELS-1 appears exactly once.
    std::set<unsigned> seen(index.begin(), index.end());
    EXPECT_EQ(seen.size(), FRONT_DISPLAY_PIXELS);
    EXPECT_EQ(*seen.rbegin(), FRONT_DISPLAY_PIXELS - 1);
}

TEST(FrontDisplayEncoding, WordCarriesDataAndLatchClocks) {
    // Each latch count n, including 0 and all 16 clocks, must leave the data bits intact and put
    // latch enable on only the final n clocks.
    for(unsigned n : {0u, 1u, 3u, 4u, 14u, 16u}) {
        for(uint16_t value : {uint16_t(0), uint16_t(0x8001), uint16_t(0x1730), uint16_t(0xFFFF)}) {
            uint8_t bytes[4];
            front_display_word_encode(bytes, value, n);
            Word w = word_at(clocks_of(bytes, 4), 0);
            EXPECT_EQ(w.value, value) << n;
            EXPECT_EQ(w.latch_clocks, last_clocks(n)) << "value " << value;
        }
    }
    uint8_t bytes[4];
    // The data-latch command sets latch enable on the last clock only. 0x8001 therefore puts data
    // on the first clock, and data with latch on the last, giving bytes 40 00 00 03.
    front_display_word_encode(bytes, 0x8001, LedDriverCmdDataLatch);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x40, 0x00, 0x00, 0x03}));
    // the lone Vsync byte: three latch clocks with data low, then latch enable drops
    auto vsync = clocks_of(std::vector<uint8_t>{FRONT_DISPLAY_VSYNC_BYTE}.data(), 1);
    EXPECT_TRUE(vsync[0].latch && vsync[1].latch && vsync[2].latch && !vsync[3].latch);
    EXPECT_FALSE(vsync[0].data || vsync[1].data || vsync[2].data || vsync[3].data);
}

TEST(FrontDisplayEncoding, RegisterWriteSequence) {
    struct Case {
        LedDriverCommand command;
        uint16_t first, second, third;
    } cases[] = {
        {LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF}, {LedDriverCmdEnOp, 0, 0, 0}, {LedDriverCmdMbist, 1, 2, 3}};
    for(const Case& c : cases) {
        uint8_t out[FRONT_DISPLAY_REGISTER_WRITE_SIZE];
        front_display_register_write_encode(out, c.command, c.first, c.second, c.third);
        auto clocks = clocks_of(out, sizeof(out));
        // 160 clocks make ten words: a zero preactive word, then three repetitions of the three
        // registers.
        ASSERT_EQ(clocks.size(), 160u);
        Word preactive = word_at(clocks, 0);
        EXPECT_EQ(preactive.value, 0);
        EXPECT_EQ(preactive.latch_clocks, last_clocks(LedDriverCmdPreactive));
        for(unsigned rep = 0; rep < 3; rep++) {
            // Inside each repetition, the words go out in reverse order: third, second, then
            // first.
            const uint16_t expected[3] = {c.third, c.second, c.first};
            for(unsigned k = 0; k < 3; k++) {
                Word w = word_at(clocks, 1 + rep * 3 + k);
                EXPECT_EQ(w.value, expected[k]) << "rep " << rep << " word " << k;
                // Only the very last word carries the command's latch clocks; all the others have
                // no latch enable.
                const bool closing = rep == 2 && k == 2;
                EXPECT_EQ(w.latch_clocks, closing ? last_clocks(c.command) : std::vector<unsigned>{})
                    << "rep " << rep << " word " << k;
            }
        }
    }
}

TEST(FrontDisplayEncoding, FrameStreamLatchesEveryThirdPixel) {
    FrontDisplayIndexLut index;
    front_display_index_build(index);
    FrontDisplayGammaLut gamma;
    front_display_gamma_build(gamma, 100);
    FrontDisplayWordLut words;
    front_display_word_lut_build(words, gamma);

    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    // Varied, mostly nonzero channel values, so that each pixel's words can be told apart.
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 7 + i / 216);
    // a black pixel among lit ones, and one with a single channel
    for(unsigned k = 0; k < 3; k++) frame[5 * 3 + k] = 0;
    frame[6 * 3 + 0] = frame[6 * 3 + 1] = 0;
    std::vector<uint8_t> stream(FRONT_DISPLAY_STREAM_SIZE);
    front_display_frame_encode(stream.data(), frame.data(), index, words);

    auto clocks = clocks_of(stream.data(), stream.size());
    for(unsigned t = 0; t < FRONT_DISPLAY_PIXELS; t++) {
        const uint8_t* px = &frame[index[t] * 3];
        for(unsigned channel = 0; channel < 3; channel++) {
            // Word t*3+channel holds the gamma value for that channel of pixel index[t].
            Word w = word_at(clocks, t * 3 + channel);
            ASSERT_EQ(w.value, gamma[px[channel]]) << "t " << t << " channel " << channel;
            // One latch clock falls on the last channel of every third pixel in stream order.
            const bool latch = t % 3 == 2 && channel == 2;
            ASSERT_EQ(w.latch_clocks, latch ? last_clocks(1) : std::vector<unsigned>{}) << "t " << t;
        }
    }

    std::vector<uint8_t> black(FRONT_DISPLAY_FRAME_SIZE, 0), encoded(FRONT_DISPLAY_STREAM_SIZE),
        shortcut(FRONT_DISPLAY_STREAM_SIZE);
    front_display_frame_encode(encoded.data(), black.data(), index, words);
    front_display_frame_encode_black(shortcut.data());
    // The black shortcut must match, byte for byte, a full encode of an all-zero frame.
    EXPECT_EQ(encoded, shortcut);
}

} // namespace
