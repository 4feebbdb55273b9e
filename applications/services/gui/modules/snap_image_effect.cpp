/*
 * Applies in-place effects to tightly packed buffers of 3 bytes per pixel. The blur is made of
 * repeated 3 × 3 box passes, each reading from a copy of the picture. The dim darkens each pixel
 * through the toolkit's colour helper.
 */
#include "snap_image_effect.h"

#include <core/check.h>

#include <gui_toolkit/ui_types.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kBytesPerPixel = 3;

void box_blur_pass(uint8_t* buffer, uint32_t width, uint32_t height, std::vector<uint8_t>& copy) {
    const size_t stride = size_t(width) * kBytesPerPixel;
    // Reads come from the copy, so each output averages neighbours as they were before this pass.
    copy.assign(buffer, buffer + stride * height);
    for(uint32_t y = 0; y < height; y++) {
        // Edge rows and columns clamp to the picture, so a corner pixel reads only a 2 × 2
        // neighbourhood.
        const uint32_t y0 = y > 0 ? y - 1 : 0;
        const uint32_t y1 = y + 1 < height ? y + 1 : y;
        for(uint32_t x = 0; x < width; x++) {
            const uint32_t x0 = x > 0 ? x - 1 : 0;
            const uint32_t x1 = x + 1 < width ? x + 1 : x;
            uint32_t sum[kBytesPerPixel] = {0, 0, 0};
            for(uint32_t ny = y0; ny <= y1; ny++)
                for(uint32_t nx = x0; nx <= x1; nx++) {
                    const uint8_t* p = &copy[ny * stride + nx * kBytesPerPixel];
                    for(uint32_t c = 0; c < kBytesPerPixel; c++) sum[c] += p[c];
                }
            uint8_t* out = buffer + y * stride + x * kBytesPerPixel;
            for(uint32_t c = 0; c < kBytesPerPixel; c++) out[c] = uint8_t(sum[c] / 9);
        }
    }
}

} // namespace

void snap_image_effect_blur(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t strength) {
    quon_check(buffer || width * height == 0);
    // Strength 0 to 126 gives no pass, 127 to 253 one pass, and 254 or 255 two passes.
    const uint32_t passes = strength / 127u;
    std::vector<uint8_t> copy;
    for(uint32_t pass = 0; pass < passes; pass++) box_blur_pass(buffer, width, height, copy);
}

void snap_image_effect_dim(uint8_t* buffer, uint32_t width, uint32_t height, uint8_t strength) {
    quon_check(buffer || width * height == 0);
    // Strength 0 leaves the buffer as it was.
    if(strength == 0) return;
    const size_t pixels = size_t(width) * height;
    for(size_t i = 0; i < pixels; i++) {
        uint8_t* p = buffer + i * kBytesPerPixel;
        // Buffer bytes are blue, green, red, as the toolkit's colour type.
        ui_color_t color{p[0], p[1], p[2]};
        color = ui_color_darken(color, strength);
        p[0] = color.blue;
        p[1] = color.green;
        p[2] = color.red;
    }
}
