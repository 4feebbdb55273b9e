#pragma once

// Pictures of the two displays as a person would see them, written as PNG files, each pixel
// or LED enlarged to a square block so it can be looked at.

#include "led_matrix_model.h"
#include "ssd1320_model.h"

#include <string>

namespace board {

/// Writes an 8-bit RGB image. False (with `error`) when the file cannot be written.
bool write_png_rgb(const std::string& path, unsigned width, unsigned height, const uint8_t* rgb, std::string* error);

/// The LED matrix: each LED a `scale` × `scale` block with a one-pixel dark gap when
/// `scale` ≥ 4. PWM levels are turned back into 8-bit colour with exponent 0.35 (the
/// inverse of the firmware's gamma curve), so full brightness reproduces the GUI colours.
bool capture_led_matrix(const LedMatrixModel& model, const std::string& path, unsigned scale, std::string* error);

/// The OLED: grey levels 0..15 scaled to 0..255, each pixel a `scale` × `scale` block.
bool capture_oled(const Ssd1320Model& model, const std::string& path, unsigned scale, std::string* error);

/// 8-bit value of a 16-bit PWM level as it is rendered.
uint8_t led_level_to_8bit(uint16_t level);

} // namespace board
