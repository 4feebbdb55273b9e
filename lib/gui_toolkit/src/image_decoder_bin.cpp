// Decoder of the binary image format: header checks and conversion of every colour format a
// producer may choose into one the renderer draws directly (RGB888, ARGB8888, L8, A8 and
// friends). Files with the older four-byte header are read too, with a warning.
#include <cctype>
#include <cinttypes>

#include "image_internal.h"

namespace ui {

namespace {

// Colour format codes handled by number alongside the ui_color_format_t values.
enum : uint8_t {
    kARGB8565 = 0x13,
    kRGB565A8 = 0x14,
    kAL88 = 0x15,
    kARGB1555 = 0x16,
    kARGB4444 = 0x17,
    kARGB2222 = 0x18,
    kRGB565Swapped = 0x1B,
};

// Bits per stored pixel; 0 marks a format decode_pixels rejects.
uint32_t bits_per_pixel(uint8_t cf) {
    switch(cf) {
    case UI_COLOR_FORMAT_I1:
    case UI_COLOR_FORMAT_A1: return 1;
    case UI_COLOR_FORMAT_I2:
    case UI_COLOR_FORMAT_A2: return 2;
    case UI_COLOR_FORMAT_I4:
    case UI_COLOR_FORMAT_A4: return 4;
    case UI_COLOR_FORMAT_I8:
    case UI_COLOR_FORMAT_A8:
    case UI_COLOR_FORMAT_L8:
    case kARGB2222: return 8;
    case UI_COLOR_FORMAT_RGB565:
    case kRGB565Swapped:
    case kAL88:
    case kARGB1555:
    case kARGB4444:
    case kRGB565A8: // the colour plane; the alpha plane follows it
        return 16;
    case UI_COLOR_FORMAT_RGB888:
    case kARGB8565: return 24;
    case UI_COLOR_FORMAT_ARGB8888:
    case UI_COLOR_FORMAT_XRGB8888:
    case UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return 32;
    default: return 0;
    }
}

bool is_indexed(uint8_t cf) {
    // Depends on I1 to I8 and on A1 to A4 being consecutive values.
    return cf >= UI_COLOR_FORMAT_I1 && cf <= UI_COLOR_FORMAT_I8;
}
bool is_alpha_only(uint8_t cf) {
    return cf >= UI_COLOR_FORMAT_A1 && cf <= UI_COLOR_FORMAT_A4;
}

// Pixels are packed most significant bits first; with 2 bits per pixel, x = 5 is bit 10, so byte 1
// shifted right by 8 - 2 - 2 = 4.
uint32_t sub_byte_value(const uint8_t* row, uint32_t x, uint32_t bpp) {
    uint32_t bit = x * bpp;
    uint32_t shift = 8 - bpp - (bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bpp) - 1);
}

// An n-bit channel value widened to 8 bits.
inline uint8_t widen(uint32_t v, uint32_t bits) {
    // Scales the largest n-bit value to 255: a 5-bit 16 gives 16 * 255 / 31 = 131, a 2-bit 1 gives
    // 85.
    return uint8_t(v * 255u / ((1u << bits) - 1));
}

void rgb565(uint16_t px, uint8_t* o) {
    // Writes blue, green, red, copying each channel's top bits into its low bits so that 31 and 63
    // widen to 255 and 0 stays 0.
    uint32_t r = px >> 11, g = (px >> 5) & 0x3F, b = px & 0x1F;
    o[0] = uint8_t(b << 3 | b >> 2);
    o[1] = uint8_t(g << 2 | g >> 4);
    o[2] = uint8_t(r << 3 | r >> 2);
}

// One pixel of a converted format as blue, green, red, alpha.
void convert_pixel(uint8_t cf, const uint8_t* row, const uint8_t* alpha_row, uint32_t x, const uint8_t* palette,
                   uint32_t bpp, uint8_t* o) {
    o[3] = 255;
    switch(cf) {
    // Plain RGB565 is stored little-endian, the swapped variant big-endian.
    case UI_COLOR_FORMAT_RGB565: rgb565(uint16_t(row[x * 2] | row[x * 2 + 1] << 8), o); break;
    case kRGB565Swapped: rgb565(uint16_t(row[x * 2] << 8 | row[x * 2 + 1]), o); break;
    // Three bytes per pixel: the little-endian colour, then alpha.
    case kARGB8565:
        rgb565(uint16_t(row[x * 3] | row[x * 3 + 1] << 8), o);
        o[3] = row[x * 3 + 2];
        break;
    case kRGB565A8:
        rgb565(uint16_t(row[x * 2] | row[x * 2 + 1] << 8), o);
        o[3] = alpha_row[x];
        break;
    case kAL88:
        o[0] = o[1] = o[2] = row[x * 2];
        o[3] = row[x * 2 + 1];
        break;
    case kARGB1555: {
        uint32_t v = uint32_t(row[x * 2] | row[x * 2 + 1] << 8);
        o[0] = widen(v & 0x1F, 5);
        o[1] = widen((v >> 5) & 0x1F, 5);
        o[2] = widen((v >> 10) & 0x1F, 5);
        // The top bit alone decides alpha: fully opaque or fully transparent.
        o[3] = (v & 0x8000) ? 255 : 0;
        break;
    }
    case kARGB4444: {
        uint32_t v = uint32_t(row[x * 2] | row[x * 2 + 1] << 8);
        o[0] = widen(v & 0xF, 4);
        o[1] = widen((v >> 4) & 0xF, 4);
        o[2] = widen((v >> 8) & 0xF, 4);
        o[3] = widen(v >> 12, 4);
        break;
    }
    case kARGB2222: {
        uint32_t v = row[x];
        o[0] = widen(v & 3, 2);
        o[1] = widen((v >> 2) & 3, 2);
        o[2] = widen((v >> 4) & 3, 2);
        o[3] = widen(v >> 6, 2);
        break;
    }
    // Palette entries are 4 bytes each and copied unchanged, so they must already be in blue,
    // green, red, alpha order.
    default: { // indexed
        uint32_t idx = bpp == 8 ? row[x] : sub_byte_value(row, x, bpp);
        memcpy(o, palette + idx * 4, 4);
        break;
    }
    }
}

// The older (version 8) header: one little-endian word with the format in bits 0–4, the width
// in bits 10–20 and the height in bits 21–31; rows are packed. Mapped onto a current header.
bool decode_v8(const uint8_t* data, uint32_t size, DecodedImage& out) {
    if(size < 4) return false;
    uint32_t word = uint32_t(data[0] | data[1] << 8 | data[2] << 16) | uint32_t(data[3]) << 24;
    uint32_t cf8 = word & 0x1F, w = (word >> 10) & 0x7FF, h = (word >> 21) & 0x7FF;
    data += 4;
    size -= 4;
    ui_image_header_t hd{UI_IMAGE_HEADER_MAGIC, 0, 0, uint16_t(w), uint16_t(h), 0, 0};
    const uint64_t n = uint64_t(w) * h;
    bool chroma = false;
    switch(cf8) {
    // The pixel depth is inferred from the data size: 100 pixels in 200 bytes read as RGB565, in
    // 400 bytes as XRGB8888.
    case 4: // true colour, in the depth of the build that made it: told by the size
    case 6: // the same with pure green meaning transparent
        chroma = cf8 == 6;
        if(n && size == n * 2)
            hd.cf = UI_COLOR_FORMAT_RGB565;
        else if(n && size == n * 4)
            hd.cf = UI_COLOR_FORMAT_XRGB8888;
        break;
    case 5: // true colour with an alpha byte after each pixel
        if(n && size == n * 3)
            hd.cf = kARGB8565;
        else if(n && size == n * 4)
            hd.cf = UI_COLOR_FORMAT_ARGB8888;
        break;
    case 7:
    case 8:
    case 9:
    // Codes 7 to 10 map in order onto the formats from I1 upward, and 11 to 14 onto those from A1
    // upward.
    case 10: hd.cf = uint8_t(UI_COLOR_FORMAT_I1 + (cf8 - 7)); break;
    case 11:
    case 12:
    case 13:
    case 14: hd.cf = uint8_t(UI_COLOR_FORMAT_A1 + (cf8 - 11)); break;
    default: break;
    }
    // hd.cf stays 0 when the code is unknown or the data size fits no depth.
    if(!hd.cf) {
        ui_log(UI_LOG_WARN,
               "image: older-format colour format %" PRIu32 " (%" PRIu32 " bytes for %" PRIu32 " x %" PRIu32
               ") is not supported",
               cf8, size, w, h);
        return false;
    }
    ui_log(UI_LOG_WARN, "image: older-format header (no magic byte), read as format 0x%02X", hd.cf);
    // Rows are packed, so 9 pixels at 1 bit take 2 bytes.
    hd.stride = uint16_t((w * bits_per_pixel(hd.cf) + 7) / 8);
    if(!decode_pixels(hd, data, size, out)) return false;
    // decode_pixels may have changed the format, so the input pixel size is taken from the decoded
    // view; the first three bytes of each pixel are copied and pure green becomes fully
    // transparent.
    if(chroma) {
        // The chroma key becomes transparency.
        DecodedImage keyed;
        ImageView& v = keyed.view;
        v = out.view;
        v.cf = UI_COLOR_FORMAT_ARGB8888;
        v.stride = uint32_t(w) * 4;
        keyed.pixels.resize(size_t(v.stride) * h);
        const uint32_t in_bpp = ui_color_format_bytes(out.view.cf);
        for(uint32_t y = 0; y < h; y++)
            for(uint32_t x = 0; x < w; x++) {
                const uint8_t* p = out.view.data + y * out.view.stride + x * in_bpp;
                uint8_t* o = &keyed.pixels[y * v.stride + x * 4];
                memcpy(o, p, 3);
                o[3] = (p[0] == 0 && p[1] == 0xFF && p[2] == 0) ? 0 : 255;
            }
        v.data = keyed.pixels.data();
        // The keyed pixels replace the decoded ones and the view is pointed at them.
        out.pixels.swap(keyed.pixels);
        out.view = v;
    }
    return true;
}

} // namespace

// Only the path side is lowercased, so ext must be given in lower case.
bool path_has_extension(const char* path, const char* ext) {
    size_t n = strlen(path), e = strlen(ext);
    if(n < e) return false;
    for(size_t i = 0; i < e; i++)
        if(tolower(path[n - e + i]) != ext[i]) return false;
    return true;
}

// Checks the header and data length, then fills out.pixels with a drawable format and points
// out.view at them; nothing is read before the size check passes.
bool decode_pixels(const ui_image_header_t& h, const uint8_t* data, uint32_t size, DecodedImage& out) {
    uint32_t bpp = bits_per_pixel(h.cf);
    if(!bpp || h.w == 0 || h.h == 0) {
        ui_log(UI_LOG_WARN, "image: unsupported colour format 0x%02X", h.cf);
        return false;
    }
    if(h.flags & UI_IMAGE_FLAGS_COMPRESSED) {
        ui_log(UI_LOG_WARN, "image: compressed images are not supported");
        return false;
    }
    // Bytes a row needs: 9 pixels at 1 bit give 2, 10 pixels of RGB565 give 20.
    uint32_t min_stride = (uint32_t(h.w) * bpp + 7) / 8;
    uint32_t stride = h.stride ? h.stride : min_stride;
    if(stride < min_stride) {
        ui_log(UI_LOG_WARN, "image: stride %" PRIu32 " too small for width %u", stride, unsigned(h.w));
        return false;
    }
    // A palette of 2^bpp four-byte entries comes before the pixels, so I4 has 64 bytes of palette.
    uint32_t palette_bytes = is_indexed(h.cf) ? 4u << bpp : 0;
    // The separate alpha plane of RGB565A8 has half the colour plane's stride.
    const uint32_t alpha_stride = h.cf == kRGB565A8 ? stride / 2 : 0;
    // Sums in 64 bits so large dimensions cannot wrap the check; the last row needs only
    // min_stride, not the full stride.
    uint64_t need = palette_bytes + uint64_t(stride) * (h.h - 1) + min_stride;
    // RGB565A8 holds a full colour plane and then an alpha plane whose last row needs w bytes: w
    // 10, h 2 and stride 20 give 40 + 10 + 10 = 60.
    if(h.cf == kRGB565A8) need = uint64_t(stride) * h.h + uint64_t(alpha_stride) * (h.h - 1) + h.w;
    if(size < need) {
        ui_log(UI_LOG_WARN, "image: %" PRIu32 " bytes of data, %llu needed", size, (unsigned long long)need);
        return false;
    }
    const uint8_t* palette = data;
    const uint8_t* pixels = data + palette_bytes;
    const uint8_t* alpha_plane = pixels + size_t(stride) * h.h;
    ImageView& v = out.view;
    v.w = h.w;
    v.h = h.h;
    auto cf = ui_color_format_t(h.cf);
    // The premultiplied flag promotes ARGB8888 to its premultiplied format so the renderer handles
    // alpha correctly.
    if(cf == UI_COLOR_FORMAT_ARGB8888 && (h.flags & UI_IMAGE_FLAGS_PREMULTIPLIED))
        cf = UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED;
    if(image_view_directly_drawable(cf)) {
        v.cf = cf;
        v.stride = min_stride;
        out.pixels.resize(size_t(min_stride) * h.h);
        // Rows are copied without their padding, so the view's stride is min_stride.
        for(uint32_t y = 0; y < h.h; y++) memcpy(&out.pixels[y * min_stride], pixels + y * stride, min_stride);
        v.data = out.pixels.data();
        return true;
    }
    // A1 to A4 are widened to one byte of alpha per pixel.
    if(is_alpha_only(h.cf)) {
        v.cf = UI_COLOR_FORMAT_A8;
        v.stride = h.w;
        out.pixels.resize(size_t(h.w) * h.h);
        for(uint32_t y = 0; y < h.h; y++)
            for(uint32_t x = 0; x < h.w; x++)
                out.pixels[y * h.w + x] = widen(sub_byte_value(pixels + y * stride, x, bpp), bpp);
        v.data = out.pixels.data();
        return true;
    }
    // Plain RGB565 becomes RGB888; everything else (indexed, with alpha) ARGB8888.
    const bool opaque = h.cf == UI_COLOR_FORMAT_RGB565 || h.cf == kRGB565Swapped;
    v.cf = opaque ? UI_COLOR_FORMAT_RGB888 : UI_COLOR_FORMAT_ARGB8888;
    const uint32_t out_bpp = opaque ? 3 : 4;
    v.stride = h.w * out_bpp;
    out.pixels.resize(size_t(v.stride) * h.h);
    for(uint32_t y = 0; y < h.h; y++) {
        const uint8_t* row = pixels + y * stride;
        const uint8_t* alpha_row = alpha_plane + size_t(y) * alpha_stride;
        uint8_t* o = &out.pixels[y * v.stride];
        for(uint32_t x = 0; x < h.w; x++, o += out_bpp) {
            uint8_t px[4];
            convert_pixel(h.cf, row, alpha_row, x, palette, bpp, px);
            memcpy(o, px, out_bpp);
        }
    }
    v.data = out.pixels.data();
    return true;
}

bool decode_bin(const uint8_t* data, uint32_t size, DecodedImage& out) {
    // A first byte other than the magic means the older header; empty data falls through to the
    // too-short error.
    if(size >= 1 && data[0] != UI_IMAGE_HEADER_MAGIC) return decode_v8(data, size, out);
    if(size < sizeof(ui_image_header_t)) {
        ui_log(UI_LOG_WARN, "image: file too short for a header");
        return false;
    }
    ui_image_header_t h;
    h.magic = data[0];
    h.cf = data[1];
    // Fields are read byte by byte as little-endian, independent of struct layout and host byte
    // order.
    h.flags = uint16_t(data[2] | data[3] << 8);
    h.w = uint16_t(data[4] | data[5] << 8);
    h.h = uint16_t(data[6] | data[7] << 8);
    h.stride = uint16_t(data[8] | data[9] << 8);
    h.reserved = uint16_t(data[10] | data[11] << 8);
    return decode_pixels(h, data + sizeof h, size - uint32_t(sizeof h), out);
}

} // namespace ui
