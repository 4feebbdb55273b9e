// Our own drawings of the few symbols that some of the source pixel fonts lack.
// Each glyph is drawn as rows of '#' (ink) and '.' (paper); `bottom` is how many pixel rows
// the lowest row sits above the baseline (0 = on the baseline).
#pragma once

#include <cstdint>

struct FallbackGlyph {
    uint32_t codepoint;
    int bottom;
    const char* rows[8]; // null-terminated list of rows
};

// For fonts whose ascent is at most 6 pixels.
static const FallbackGlyph fallback_glyphs_small[] = {
    {0x25B9, 0, {"#..", "##.", "#.#", "##.", "#..", nullptr}}, // ▹
    {0x25C3, 0, {"..#", ".##", "#.#", ".##", "..#", nullptr}}, // ◃
    {0x221E, 1, {".#.#.", "#.#.#", ".#.#.", nullptr}},         // ∞
    {0x00B0, 2, {".#.", "#.#", ".#.", nullptr}},               // °
    {0x0025, 0, {"#..#", "..#.", ".#..", "#..#", nullptr}},    // %
};

// For fonts with a taller ascent.
static const FallbackGlyph fallback_glyphs_large[] = {
    {0x25B9, 0, {"#...", "##..", "#.#.", "#..#", "#.#.", "##..", "#...", nullptr}},
    {0x25C3, 0, {"...#", "..##", ".#.#", "#..#", ".#.#", "..##", "...#", nullptr}},
    {0x221E, 1, {".##.##.", "#..#..#", "#..#..#", ".##.##.", nullptr}},
    {0x00B0, 3, {".##.", "#..#", "#..#", ".##.", nullptr}},
    {0x0025, 0, {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##", nullptr}},
};
