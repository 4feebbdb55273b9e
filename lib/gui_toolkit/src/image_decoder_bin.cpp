// Decoder of the binary image format: header checks and conversion of every supported colour
// format into one the renderer draws directly (RGB888, ARGB8888, L8, A8 and friends).
#include <cctype>

#include "image_internal.h"

namespace ui {

namespace {

uint32_t bits_per_pixel(uint8_t cf) {
    switch (cf) {
        case UI_COLOR_FORMAT_I1: case UI_COLOR_FORMAT_A1: return 1;
        case UI_COLOR_FORMAT_I2: case UI_COLOR_FORMAT_A2: return 2;
        case UI_COLOR_FORMAT_I4: case UI_COLOR_FORMAT_A4: return 4;
        case UI_COLOR_FORMAT_I8: case UI_COLOR_FORMAT_A8: case UI_COLOR_FORMAT_L8: return 8;
        case UI_COLOR_FORMAT_RGB565: return 16;
        case UI_COLOR_FORMAT_RGB888: return 24;
        case UI_COLOR_FORMAT_ARGB8888: case UI_COLOR_FORMAT_XRGB8888:
        case UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return 32;
        default: return 0;
    }
}

bool is_indexed(uint8_t cf) { return cf >= UI_COLOR_FORMAT_I1 && cf <= UI_COLOR_FORMAT_I8; }
bool is_alpha_only(uint8_t cf) { return cf >= UI_COLOR_FORMAT_A1 && cf <= UI_COLOR_FORMAT_A4; }

uint32_t sub_byte_value(const uint8_t* row, uint32_t x, uint32_t bpp) {
    uint32_t bit = x * bpp;
    uint32_t shift = 8 - bpp - (bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bpp) - 1);
}

}  // namespace

bool path_has_extension(const char* path, const char* ext) {
    size_t n = strlen(path), e = strlen(ext);
    if (n < e) return false;
    for (size_t i = 0; i < e; i++)
        if (tolower(path[n - e + i]) != ext[i]) return false;
    return true;
}

bool decode_pixels(const ui_image_header_t& h, const uint8_t* data, uint32_t size, DecodedImage& out) {
    uint32_t bpp = bits_per_pixel(h.cf);
    if (!bpp || h.w == 0 || h.h == 0) {
        ui_log(UI_LOG_WARN, "image: unsupported colour format 0x%02X", h.cf);
        return false;
    }
    if (h.flags & UI_IMAGE_FLAGS_COMPRESSED) {
        ui_log(UI_LOG_WARN, "image: compressed images are not supported");
        return false;
    }
    uint32_t min_stride = (uint32_t(h.w) * bpp + 7) / 8;
    uint32_t stride = h.stride ? h.stride : min_stride;
    if (stride < min_stride) {
        ui_log(UI_LOG_WARN, "image: stride %u too small for width %u", stride, h.w);
        return false;
    }
    uint32_t palette_bytes = is_indexed(h.cf) ? 4u << bpp : 0;
    uint64_t need = palette_bytes + uint64_t(stride) * (h.h - 1) + min_stride;
    if (size < need) {
        ui_log(UI_LOG_WARN, "image: %u bytes of data, %llu needed", size, (unsigned long long)need);
        return false;
    }
    const uint8_t* palette = data;
    const uint8_t* pixels = data + palette_bytes;
    ImageView& v = out.view;
    v.w = h.w;
    v.h = h.h;
    auto cf = ui_color_format_t(h.cf);
    if (cf == UI_COLOR_FORMAT_ARGB8888 && (h.flags & UI_IMAGE_FLAGS_PREMULTIPLIED))
        cf = UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED;
    if (image_view_directly_drawable(cf)) {
        v.cf = cf;
        v.stride = min_stride;
        out.pixels.resize(size_t(min_stride) * h.h);
        for (uint32_t y = 0; y < h.h; y++) memcpy(&out.pixels[y * min_stride], pixels + y * stride, min_stride);
        v.data = out.pixels.data();
        return true;
    }
    if (is_alpha_only(h.cf)) {
        v.cf = UI_COLOR_FORMAT_A8;
        v.stride = h.w;
        out.pixels.resize(size_t(h.w) * h.h);
        uint32_t max = (1u << bpp) - 1;
        for (uint32_t y = 0; y < h.h; y++)
            for (uint32_t x = 0; x < h.w; x++)
                out.pixels[y * h.w + x] = uint8_t(sub_byte_value(pixels + y * stride, x, bpp) * 255 / max);
        v.data = out.pixels.data();
        return true;
    }
    // Indexed and RGB565 become ARGB8888 / RGB888.
    bool indexed = is_indexed(h.cf);
    v.cf = indexed ? UI_COLOR_FORMAT_ARGB8888 : UI_COLOR_FORMAT_RGB888;
    uint32_t out_bpp = indexed ? 4 : 3;
    v.stride = h.w * out_bpp;
    out.pixels.resize(size_t(v.stride) * h.h);
    for (uint32_t y = 0; y < h.h; y++) {
        const uint8_t* row = pixels + y * stride;
        uint8_t* o = &out.pixels[y * v.stride];
        for (uint32_t x = 0; x < h.w; x++, o += out_bpp) {
            if (indexed) {
                uint32_t idx = bpp == 8 ? row[x] : sub_byte_value(row, x, bpp);
                memcpy(o, palette + idx * 4, 4);
            } else {
                uint16_t px = uint16_t(row[x * 2] | row[x * 2 + 1] << 8);
                uint32_t r = px >> 11, g = (px >> 5) & 0x3F, b = px & 0x1F;
                o[0] = uint8_t(b << 3 | b >> 2);
                o[1] = uint8_t(g << 2 | g >> 4);
                o[2] = uint8_t(r << 3 | r >> 2);
            }
        }
    }
    v.data = out.pixels.data();
    return true;
}

bool decode_bin(const uint8_t* data, uint32_t size, DecodedImage& out) {
    if (size < sizeof(ui_image_header_t)) {
        ui_log(UI_LOG_WARN, "image: file too short for a header");
        return false;
    }
    ui_image_header_t h;
    h.magic = data[0];
    h.cf = data[1];
    h.flags = uint16_t(data[2] | data[3] << 8);
    h.w = uint16_t(data[4] | data[5] << 8);
    h.h = uint16_t(data[6] | data[7] << 8);
    h.stride = uint16_t(data[8] | data[9] << 8);
    h.reserved = uint16_t(data[10] | data[11] << 8);
    if (h.magic != UI_IMAGE_HEADER_MAGIC) {
        ui_log(UI_LOG_WARN, "image: unknown header magic 0x%02X (older format?)", h.magic);
        return false;
    }
    return decode_pixels(h, data + sizeof h, size - uint32_t(sizeof h), out);
}

}  // namespace ui
