/*
 * Renders the LED matrix and OLED pictures into enlarged RGB buffers and writes them as PNG files
 * through libpng. Each capture clamps the scale, maps every output pixel back to its source
 * element by dividing by the scale, and converts the model's level to 8 bits. It then hands the
 * buffer to write_png_rgb, which reports any failure through the optional error text.
 */
#include "png_capture.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

namespace board {

bool write_png_rgb(const std::string& path, unsigned width, unsigned height, const uint8_t* rgb, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if(file == nullptr) {
        if(error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports later encoding errors by jumping back to this setjmp with a nonzero result,
    // so every failure lands here and frees the structures and the file.
    if(png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        if(error) *error = path + ": PNG encoding failed";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed at 3 bytes per pixel, so row y starts at y * width * 3.
    for(unsigned y = 0; y < height; y++) png_write_row(png, const_cast<uint8_t*>(rgb + y * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose is checked because buffered data can fail to reach the file only when it is closed.
    if(std::fclose(file) != 0) {
        if(error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

uint8_t led_level_to_8bit(uint16_t level) {
    if(level == 0) return 0;
    // Full level 65535 gives 255, and half level 32768 gives 0.5^0.35 × 255 ≈ 200. The min keeps
    // rounding from passing 255.
    double v = std::pow(level / 65535.0, 0.35) * 255.0;
    return static_cast<uint8_t>(std::lround(std::min(v, 255.0)));
}

namespace {
unsigned clamp_scale(unsigned scale) {
    // A scale of 0 becomes 1, and 100 becomes 64.
    return scale < 1 ? 1 : (scale > 64 ? 64 : scale);
}
} // namespace

bool capture_led_matrix(const LedMatrixModel& model, const std::string& path, unsigned scale, std::string* error) {
    scale = clamp_scale(scale);
    const auto picture = model.picture();
    const unsigned w = LedMatrixModel::kWidth * scale, h = LedMatrixModel::kHeight * scale;
    const bool gap = scale >= 4;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
    for(unsigned y = 0; y < h; y++) {
        for(unsigned x = 0; x < w; x++) {
            // The buffer starts zeroed, so skipped pixels stay black: at scale 4 each LED lights
            // 3×3 pixels with a one-pixel gap on its right and bottom.
            if(gap && (x % scale == scale - 1 || y % scale == scale - 1)) continue;
            // For example, at scale 8 pixel (17, 5) reads LED column 2 of row 0.
            const auto& led = picture[(y / scale) * LedMatrixModel::kWidth + x / scale];
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = led_level_to_8bit(led.red);
            p[1] = led_level_to_8bit(led.green);
            p[2] = led_level_to_8bit(led.blue);
        }
    }
    return write_png_rgb(path, w, h, rgb.data(), error);
}

bool capture_oled(const Ssd1320Model& model, const std::string& path, unsigned scale, std::string* error) {
    scale = clamp_scale(scale);
    const auto picture = model.picture();
    const unsigned w = Ssd1320Model::kWidth * scale, h = Ssd1320Model::kHeight * scale;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for(unsigned y = 0; y < h; y++) {
        for(unsigned x = 0; x < w; x++) {
            // Levels 0..15 times 17 span 0..255.
            uint8_t v = static_cast<uint8_t>(picture[(y / scale) * Ssd1320Model::kWidth + x / scale] * 17);
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = p[1] = p[2] = v;
        }
    }
    return write_png_rgb(path, w, h, rgb.data(), error);
}

} // namespace board
