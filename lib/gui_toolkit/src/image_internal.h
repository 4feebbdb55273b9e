// Decoded images shared by the decoders, the image class and the renderer.
#pragma once

#include <memory>

#include "draw.h"

namespace ui {

struct DecodedImage {
    ImageView view;
    std::vector<uint8_t> pixels; // owns view.data unless the view points at caller memory
};

// The binary image format: 12-byte header, palette for indexed formats, rows by stride.
bool decode_bin(const uint8_t* data, uint32_t size, DecodedImage& out);
// Pixel data of a header into a drawable view (converted when the format is not directly
// drawable). `data` starts after the header.
bool decode_pixels(const ui_image_header_t& header, const uint8_t* data, uint32_t size, DecodedImage& out);
bool decode_png(const uint8_t* data, uint32_t size, DecodedImage& out);
bool path_has_extension(const char* path, const char* ext);

} // namespace ui
