#pragma once

// The LED driver chain's bit stream, as plain tables and functions (no hardware): pixel order,
// gamma and brightness, the two-line word encoding with latch-enable commands, the frame and
// register-write sequences. The driver and the benchmark use these; so do the tests.

#include "front_display.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#define FRONT_DISPLAY_PIXELS (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT)
/// Four link bytes per 16-bit word, three words per pixel.
#define FRONT_DISPLAY_WORD_BYTES (4U)
#define FRONT_DISPLAY_STREAM_SIZE (FRONT_DISPLAY_PIXELS * 3U * FRONT_DISPLAY_WORD_BYTES)
/// Ten words: Preactive, then the three values three times.
#define FRONT_DISPLAY_REGISTER_WRITE_SIZE (10U * FRONT_DISPLAY_WORD_BYTES)
/// Three clocks with latch enable high and data low: the Vsync command on its own.
#define FRONT_DISPLAY_VSYNC_BYTE (0xA8U)
/// The exponent of the LEDs' response that the gamma table undoes.
#define FRONT_DISPLAY_GAMMA (0.35f)

/// Number of serial clocks latch enable stays high at the end of a word.
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

using FrontDisplayGammaLut = std::array<uint16_t, 256>;
using FrontDisplayIndexLut = std::array<uint16_t, FRONT_DISPLAY_PIXELS>;
/// The four link bytes of each gamma value, so encoding a pixel is three look-ups and copies.
using FrontDisplayWordLut = std::array<std::array<uint8_t, FRONT_DISPLAY_WORD_BYTES>, 256>;

/// The brightness in force: `setting` when it is not automatic (above 100 acts as 100);
/// otherwise 25 + ⌊75 × L² / 100⌋ for the light level L clamped to 0..10.
uint8_t front_display_effective_brightness(int setting, uint32_t light_level);

/// PWM word for each 8-bit colour value at `brightness` per cent (above 100 acts as 100).
void front_display_gamma_build(FrontDisplayGammaLut& gamma, uint8_t brightness);
/// Pixel (y × 72 + x) of each transmit position.
void front_display_index_build(FrontDisplayIndexLut& index);
/// The link bytes of each entry of `gamma`, without latch enable.
void front_display_word_lut_build(FrontDisplayWordLut& words, const FrontDisplayGammaLut& gamma);

/// Writes the four link bytes of `value` with `latch_clocks` (0..16) latch-enable clocks at
/// its end.
void front_display_word_encode(uint8_t* out, uint16_t value, unsigned latch_clocks);

/// Encodes `frame` (FRONT_DISPLAY_FRAME_SIZE bytes, blue-green-red) into `stream`
/// (FRONT_DISPLAY_STREAM_SIZE bytes) with a Data Latch after every three pixels.
void front_display_frame_encode(uint8_t* stream, const uint8_t* frame, const FrontDisplayIndexLut& index,
                                const FrontDisplayWordLut& words);
/// The stream of an all-black frame (any brightness).
void front_display_frame_encode_black(uint8_t* stream);

/// The register-write sequence of `command` with the values for the first, second and third
/// chip into `out` (FRONT_DISPLAY_REGISTER_WRITE_SIZE bytes).
void front_display_register_write_encode(uint8_t* out, LedDriverCommand command, uint16_t first, uint16_t second,
                                         uint16_t third);
