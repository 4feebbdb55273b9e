// Basic value types shared by the whole toolkit.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ui_coord_t;

// Colours are kept in the byte order of the RGB888 draw buffers: blue, green, red.
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} ui_color_t;

typedef uint8_t ui_opa_t;
#define UI_OPA_TRANSP 0
#define UI_OPA_50 127
#define UI_OPA_COVER 255

typedef struct {
    ui_coord_t x1, y1, x2, y2; // inclusive corners
} ui_area_t;

// Sizes may be pixels, a percentage of the parent's content box, or "size to content".
#define UI_COORD_SPECIAL (1 << 29)
#define UI_PCT(v) (UI_COORD_SPECIAL | ((v)&0xFFFF))
#define UI_SIZE_CONTENT (UI_COORD_SPECIAL | 0x20000)
#define UI_COORD_IS_PCT(c) (((c)&UI_COORD_SPECIAL) && !((c)&0x20000) && (c) > 0)
#define UI_COORD_IS_CONTENT(c) ((c) == UI_SIZE_CONTENT)
#define UI_COORD_PCT_VALUE(c) ((int16_t)((c)&0xFFFF))

static inline ui_color_t ui_color_hex(uint32_t rgb) {
    ui_color_t c = {(uint8_t)(rgb & 0xFF), (uint8_t)((rgb >> 8) & 0xFF), (uint8_t)((rgb >> 16) & 0xFF)};
    return c;
}
static inline ui_color_t ui_color_make(uint8_t r, uint8_t g, uint8_t b) {
    ui_color_t c = {b, g, r};
    return c;
}
static inline uint32_t ui_color_to_hex(ui_color_t c) {
    return ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}
// Mixes two colours: ratio 255 gives c1, 0 gives c2.
ui_color_t ui_color_mix(ui_color_t c1, ui_color_t c2, uint8_t ratio);
// Darkens towards black by strength / 255.
ui_color_t ui_color_darken(ui_color_t c, uint8_t strength);
// Grey level of a colour (for L8 displays).
uint8_t ui_color_luminance(ui_color_t c);

typedef enum {
    UI_ALIGN_DEFAULT = 0,
    UI_ALIGN_TOP_LEFT,
    UI_ALIGN_TOP_MID,
    UI_ALIGN_TOP_RIGHT,
    UI_ALIGN_BOTTOM_LEFT,
    UI_ALIGN_BOTTOM_MID,
    UI_ALIGN_BOTTOM_RIGHT,
    UI_ALIGN_LEFT_MID,
    UI_ALIGN_RIGHT_MID,
    UI_ALIGN_CENTER,
    // Outside the parent's box, touching its edges.
    UI_ALIGN_OUT_TOP_LEFT,
    UI_ALIGN_OUT_TOP_MID,
    UI_ALIGN_OUT_TOP_RIGHT,
    UI_ALIGN_OUT_BOTTOM_LEFT,
    UI_ALIGN_OUT_BOTTOM_MID,
    UI_ALIGN_OUT_BOTTOM_RIGHT,
    UI_ALIGN_OUT_LEFT_TOP,
    UI_ALIGN_OUT_LEFT_MID,
    UI_ALIGN_OUT_LEFT_BOTTOM,
    UI_ALIGN_OUT_RIGHT_TOP,
    UI_ALIGN_OUT_RIGHT_MID,
    UI_ALIGN_OUT_RIGHT_BOTTOM,
} ui_align_t;

typedef enum {
    UI_TEXT_ALIGN_AUTO = 0,
    UI_TEXT_ALIGN_LEFT,
    UI_TEXT_ALIGN_CENTER,
    UI_TEXT_ALIGN_RIGHT,
} ui_text_align_t;

typedef enum {
    UI_BLEND_NORMAL = 0,
    UI_BLEND_ADDITIVE,
    UI_BLEND_MULTIPLY,
} ui_blend_mode_t;

typedef enum {
    UI_GRAD_NONE = 0,
    UI_GRAD_HOR,
} ui_grad_dir_t;

typedef enum {
    UI_COLOR_FORMAT_UNKNOWN = 0x00,
    UI_COLOR_FORMAT_L8 = 0x06,
    UI_COLOR_FORMAT_I1 = 0x07,
    UI_COLOR_FORMAT_I2 = 0x08,
    UI_COLOR_FORMAT_I4 = 0x09,
    UI_COLOR_FORMAT_I8 = 0x0A,
    UI_COLOR_FORMAT_A1 = 0x0B,
    UI_COLOR_FORMAT_A2 = 0x0C,
    UI_COLOR_FORMAT_A4 = 0x0D,
    UI_COLOR_FORMAT_A8 = 0x0E,
    UI_COLOR_FORMAT_RGB888 = 0x0F,
    UI_COLOR_FORMAT_ARGB8888 = 0x10,
    UI_COLOR_FORMAT_XRGB8888 = 0x11,
    UI_COLOR_FORMAT_RGB565 = 0x12,
    UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED = 0x1A,
} ui_color_format_t;

// Bytes per pixel of the formats a draw buffer or canvas can use (0 for others).
uint32_t ui_color_format_bytes(ui_color_format_t cf);

#ifdef __cplusplus
}
#endif
