// PNG decoder on libpng's simplified API, producing ARGB8888 (blue, green, red, alpha).
#include <png.h>

#include "image_internal.h"

namespace ui {

// libpng's simplified read needs a zeroed control struct with its version set. The begin call
// reads only the header, which fills in width and height, and the pixel buffer is then sized from
// those.
bool decode_png(const uint8_t* data, uint32_t size, DecodedImage& out) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_memory(&image, data, size)) {
        ui_log(UI_LOG_WARN, "image: not a readable PNG (%s)", image.message);
        return false;
    }
    // Set the output format before PNG_IMAGE_SIZE: the buffer size depends on it (width × height ×
    // 4 bytes for BGRA). In memory, BGRA is the byte order that the ARGB8888 view reads.
    image.format = PNG_FORMAT_BGRA;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 makes libpng write packed rows of width × 4 bytes, which is the stride
    // given to the view below.
    if(!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        ui_log(UI_LOG_WARN, "image: PNG decoding failed (%s)", image.message);
        png_image_free(&image);
        return false;
    }
    out.view.cf = UI_COLOR_FORMAT_ARGB8888;
    out.view.w = ui_coord_t(image.width);
    out.view.h = ui_coord_t(image.height);
    out.view.stride = image.width * 4;
    out.view.data = out.pixels.data();
    return true;
}

} // namespace ui
