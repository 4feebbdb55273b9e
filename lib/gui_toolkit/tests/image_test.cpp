// Image decoding and drawing: one small generated file per colour format, PNG, in-memory
// descriptors, scaling about a pivot, recolour, and the placeholder for every failure.
#include "fixture.h"

namespace {

using Image = UiTest;

// Every case encodes the same 2 × 2 picture: red, green / blue, white (alpha formats: a ramp).
struct FormatCase {
    const char* name;
    uint8_t cf;
    uint16_t stride;
    std::vector<uint8_t> payload;
    uint32_t expect[4]; // 0xRRGGBB over black
};

std::vector<FormatCase> format_cases() {
    const uint32_t rgbw[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    std::vector<FormatCase> v;
    auto add = [&](const char* n, uint8_t cf, uint16_t stride, std::vector<uint8_t> p, const uint32_t* e) {
        FormatCase c{n, cf, stride, std::move(p), {}};
        for(int i = 0; i < 4; i++) c.expect[i] = e[i];
        v.push_back(std::move(c));
    };
    // Rows padded to a stride larger than needed where the format allows it.
    add("RGB888", UI_COLOR_FORMAT_RGB888, 8, {0, 0, 255, 0, 255, 0, 0xEE, 0xEE, 255, 0, 0, 255, 255, 255, 0xEE, 0xEE},
        rgbw);
    // The byte order here and in the other 24- and 32-bit cases is blue, green, red, then a fourth
    // byte. The first pixel {0, 0, 255, …} is therefore red, and the 7 in each fourth byte must
    // have no effect on the drawn colour.
    add("XRGB8888", UI_COLOR_FORMAT_XRGB8888, 8, {0, 0, 255, 7, 0, 255, 0, 7, 255, 0, 0, 7, 255, 255, 255, 7}, rgbw);
    // The last pixel has alpha 0, so nothing covers the black screen there and its expectation is
    // 0.
    add("ARGB8888", UI_COLOR_FORMAT_ARGB8888, 8, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 0},
        (const uint32_t[]){0xFF0000, 0x00FF00, 0x0000FF, 0});
    // Premultiplied: a half-covered pixel stores half its colour.
    add("ARGB8888_premultiplied", UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED, 8,
        {0, 0, 255, 255, 0, 255, 0, 255, 0, 0, 128, 128, 0, 0, 0, 0},
        (const uint32_t[]){0xFF0000, 0x00FF00, 0x800000, 0});
    // Each 16-bit pixel is stored low byte first. 0x00, 0xF8 reads as 0xF800, which is full red
    // and no green or blue.
    add("RGB565", UI_COLOR_FORMAT_RGB565, 4, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF}, rgbw);
    // There are three bytes per row for two pixels, so the 0xEE pad byte must never show. The
    // levels 0/85/170/255 become 0x000000/0x555555/0xAAAAAA/0xFFFFFF.
    add("L8", UI_COLOR_FORMAT_L8, 3, {0, 85, 0xEE, 170, 255, 0xEE},
        (const uint32_t[]){0, 0x555555, 0xAAAAAA, 0xFFFFFF});
    // Alpha-only formats draw in the image recolour colour (white here).
    add("A8", UI_COLOR_FORMAT_A8, 2, {0, 85, 170, 255}, (const uint32_t[]){0, 0x555555, 0xAAAAAA, 0xFFFFFF});
    // Two 4-bit values per byte, first pixel in the high nibble: 0x05 gives 0 and 5, and 5 × 17 =
    // 85 = 0x55. 0xAF gives 10 × 17 = 170 and 15 × 17 = 255.
    add("A4", UI_COLOR_FORMAT_A4, 1, {0x05, 0xAF}, (const uint32_t[]){0, 0x555555, 0xAAAAAA, 0xFFFFFF});
    // Four 2-bit values per byte, highest bits first. 0x10 is 00 01 00 00, so row 0 is levels 0
    // and 1 (×85 = 0x55). 0xB0 is 10 11 …, so row 1 is 170 and 255.
    add("A2", UI_COLOR_FORMAT_A2, 1, {0x10, 0xB0}, (const uint32_t[]){0, 0x555555, 0xAAAAAA, 0xFFFFFF});
    // One bit per pixel, highest bit first, one byte per row. 0x40 sets only the second pixel of
    // each row, so both rows are off, on.
    add("A1", UI_COLOR_FORMAT_A1, 1, {0x40, 0x40}, (const uint32_t[]){0, 0xFFFFFF, 0, 0xFFFFFF});
    std::vector<uint8_t> pal2 = {0, 0, 255, 255, 255, 255, 255, 255};
    // The two 4-byte palette entries (red, white) come before the pixel bits. 0x40 gives indices
    // 0,1 (red, white) and 0x80 gives 1,0 (white, red).
    add("I1", UI_COLOR_FORMAT_I1, 1, {0, 0, 255, 255, 255, 255, 255, 255, 0x40, 0x80},
        (const uint32_t[]){0xFF0000, 0xFFFFFF, 0xFFFFFF, 0xFF0000});
    // Four palette entries in blue, green, red, alpha order: red, green, blue, white. The index
    // cases below point at them so all three can share rgbw.
    std::vector<uint8_t> pal4 = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    std::vector<uint8_t> i2 = pal4;
    i2.insert(i2.end(), {0x10, 0xB0}); // 0,1 / 2,3
    add("I2", UI_COLOR_FORMAT_I2, 1, i2, rgbw);
    // I4 needs a full 16-entry palette of 4 bytes each, 64 bytes, before the pixels. Only the
    // first four entries are filled; the rest stay zero.
    std::vector<uint8_t> i4(64, 0);
    std::copy(pal4.begin(), pal4.end(), i4.begin());
    // Each byte holds two 4-bit indices, high nibble first, so 0x01 and 0x23 pick entries 0,1 and
    // 2,3.
    i4.insert(i4.end(), {0x01, 0x23});
    add("I4", UI_COLOR_FORMAT_I4, 1, i4, rgbw);
    // I8 needs 256 palette entries × 4 = 1024 bytes. pal4 is copied in at entry 10, so the pixel
    // indices 10..13 also check that an index is not read as an offset from zero.
    std::vector<uint8_t> i8(1024, 0);
    std::copy(pal4.begin(), pal4.end(), i8.begin() + 4 * 10);
    i8.insert(i8.end(), {10, 11, 12, 13});
    // One byte per index and two per row, hence a stride of 2.
    add("I8", UI_COLOR_FORMAT_I8, 2, i8, rgbw);
    // Formats with alpha, converted for drawing; the last pixel is transparent where they can say so.
    const uint32_t rgb_clear[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0};
    // The same 565 values as RGB565 but stored high byte first: 0xF8, 0x00 is 0xF800, red.
    add("RGB565_swapped", 0x1B, 4, {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0xFF, 0xFF}, rgbw);
    // Three bytes per pixel, a 565 colour (low byte first) then an alpha byte. The final 0 alpha
    // makes the white pixel transparent, so it shows black.
    add("ARGB8565", 0x13, 6, {0x00, 0xF8, 255, 0xE0, 0x07, 255, 0x1F, 0x00, 255, 0xFF, 0xFF, 0}, rgb_clear);
    // RGB565A8: both colour rows, then the alpha plane at half the stride.
    add("RGB565A8", 0x14, 4, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 255, 255, 255, 0}, rgb_clear);
    // Pairs of grey level then alpha. The first pair {255, 255} is opaque white; the last pair has
    // alpha 0 and shows black.
    add("AL88", 0x15, 4, {255, 255, 85, 255, 170, 255, 255, 0}, (const uint32_t[]){0xFFFFFF, 0x555555, 0xAAAAAA, 0});
    // The top bit is alpha. 0xFC00 is alpha 1 with full red; 0x7FFF is full white with alpha 0,
    // hence transparent.
    add("ARGB1555", 0x16, 4, {0x00, 0xFC, 0xE0, 0x83, 0x1F, 0x80, 0xFF, 0x7F}, rgb_clear);
    // Four bits each of alpha, red, green, blue from the top. 0xFF00 is opaque red; 0x0FFF is
    // white at alpha 0.
    add("ARGB4444", 0x17, 4, {0x00, 0xFF, 0xF0, 0xF0, 0x0F, 0xF0, 0xFF, 0x0F}, rgb_clear);
    // One byte per pixel with two bits each, alpha in the top bits. 0xF0 is opaque red and 0x3F is
    // white with no alpha.
    add("ARGB2222", 0x18, 2, {0xF0, 0xCC, 0xC3, 0x3F}, rgb_clear);
    return v;
}

// A fixture combined with gtest's parameter interface, so one test body runs once per FormatCase.
class DecoderFormat : public UiTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DecoderFormat, DrawsTheEncodedPixels) {
    const FormatCase& c = GetParam();
    // Writes the generated file into the in-memory file system under the name the test then loads
    // through the C: drive.
    test::memfs()["/img/test_2x2.bin"] = test::make_bin(c.cf, 2, 2, c.stride, c.payload);
    ui_obj_t* img = ui_image_create(screen);
    // Alpha-only formats take their colour from the recolour style. White here makes an alpha
    // level read directly as a grey level.
    ui_obj_set_style_image_recolor(img, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
    ASSERT_TRUE(ui_image_set_src_path(img, "C:/img/test_2x2.bin"));
    EXPECT_FALSE(ui_image_is_placeholder(img));
    // A loaded picture sizes the image object to the picture, so the width is 2. A placeholder
    // would give 9.
    EXPECT_EQ(ui_obj_get_width(img), 2);
    refresh();
    EXPECT_EQ(px(0, 0), c.expect[0]);
    EXPECT_EQ(px(1, 0), c.expect[1]);
    EXPECT_EQ(px(0, 1), c.expect[2]);
    EXPECT_EQ(px(1, 1), c.expect[3]);
}

// The name lambda turns each case's name into the test name, so a failure reports the format, for
// example Formats/DecoderFormat.DrawsTheEncodedPixels/A4.
INSTANTIATE_TEST_SUITE_P(Formats, DecoderFormat, ::testing::ValuesIn(format_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Image, PngFromFileWithAlpha) {
    // Encode a 2 × 1 picture (orange, white) with the test helper and load it through a drive.
    std::vector<uint8_t> buf = {0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
    // The input bytes are in blue, green, red order, so 0x00, 0x80, 0xFF is orange 0xFF8000.
    test::memfs()["/img/two.png"] = test::encode_png(buf.data(), 2, 1, UI_COLOR_FORMAT_RGB888);
    ui_obj_t* img = ui_image_create(screen);
    ASSERT_TRUE(ui_image_set_src_path(img, "/img/two.png")); // no letter: drive C
    refresh();
    EXPECT_EQ(px(0, 0), 0xFF8000u);
    EXPECT_EQ(px(1, 0), 0xFFFFFFu);
    // Another drive letter is only required to load successfully. No pixels are checked for it.
    EXPECT_TRUE(ui_image_set_src_path(img, "M:/img/two.png")) << "another drive letter";
}

struct FailureCase {
    const char* name;
    // An empty vector means no file is written at all, which gives the missing-file case.
    std::vector<uint8_t> file;
};

class DecoderFailure : public UiTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DecoderFailure, ShowsPlaceholder) {
    if(!GetParam().file.empty()) test::memfs()["/img/bad.bin"] = GetParam().file;
    ui_obj_t* img = ui_image_create(screen);
    // Every case makes the load return false and leaves the placeholder in place, which the next
    // lines measure at 9 × 9.
    EXPECT_FALSE(ui_image_set_src_path(img, "/img/bad.bin"));
    EXPECT_TRUE(ui_image_is_placeholder(img));
    EXPECT_EQ(ui_obj_get_width(img), 9);
    EXPECT_EQ(ui_obj_get_height(img), 9);
    refresh();
    // The frame of the load-error picture: corners lit, the middle of an edge's inside dark.
    EXPECT_EQ(px(0, 0), 0xFFFFFFu);
    EXPECT_EQ(px(8, 8), 0xFFFFFFu);
    EXPECT_EQ(px(4, 4), 0xFFFFFFu);
    // (4, 1) lies just inside the top edge of the frame, away from the lit corners and centre, so
    // it stays dark.
    EXPECT_EQ(px(4, 1), 0u);
}

// The cases cover no file, a three-byte header, pixel data far shorter than 4 rows × 12 bytes, a
// compressed flag, an unknown format code, and a PNG signature cut short.
INSTANTIATE_TEST_SUITE_P(
    Failures, DecoderFailure,
    ::testing::Values(FailureCase{"missing", {}}, FailureCase{"short_header", {0x19, 0x0F, 0}},
                      FailureCase{"truncated", test::make_bin(UI_COLOR_FORMAT_RGB888, 4, 4, 12, {1, 2, 3})},
                      FailureCase{"compressed", test::make_bin(UI_COLOR_FORMAT_L8, 1, 1, 1, {1}, 0x0008)},
                      FailureCase{"unknown_format", test::make_bin(0x30, 1, 1, 1, {1})},
                      FailureCase{"not_png", {0x89, 'P', 'N', 'G', 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files with the older four-byte header: format in bits 0–4, width in bits 10–20, height in
// bits 21–31, packed rows; true-colour depth told by the file size.
struct OlderCase {
    const char* name;
    uint32_t cf;
    std::vector<uint8_t> pixels;
    uint32_t expect[4];
};

// Packs width 2 and height 2 into the single header word, written least significant byte first,
// followed directly by the pixels with no padding.
std::vector<uint8_t> older_file(uint32_t cf, const std::vector<uint8_t>& pixels) {
    // With cf 4: 4 | 2 << 10 | 2 << 21 = 0x00400804.
    uint32_t word = cf | 2u << 10 | 2u << 21;
    std::vector<uint8_t> f = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

class OlderHeader : public UiTest, public ::testing::WithParamInterface<OlderCase> {};

TEST_P(OlderHeader, ReadWithAWarning) {
    // Static because the log hook is a captureless lambda converted to a plain function pointer.
    // It can only reach storage that is not captured.
    static std::string log;
    log.clear();
    // The toolkit is taken down and set up again so the log hook is in place before the load. The
    // file system and display are then recreated in the new instance.
    ui_deinit();
    ui_hooks_t hooks = test::fake_hooks();
    hooks.log = [](ui_log_level_t, const char* line, void*) { log += line; };
    ui_init(&hooks);
    test::memfs_register();
    // Recreates the fixture's display at 72 × 16 RGB888, so px() reads this new frame.
    display.create(72, 16, UI_COLOR_FORMAT_RGB888);
    test::memfs()["/img/old.bin"] = older_file(GetParam().cf, GetParam().pixels);
    ui_obj_t* img = ui_image_create(ui_display_get_screen_active(display.disp));
    ui_obj_set_style_image_recolor(img, ui_color_hex(0xFFFFFF), UI_PART_MAIN); // for alpha-only pictures
    ASSERT_TRUE(ui_image_set_src_path(img, "/img/old.bin"));
    // Loading must succeed and also leave a warning in the log; the whole log is printed if the
    // phrase is missing.
    EXPECT_NE(log.find("older-format header"), std::string::npos) << log;
    ui_display_refresh_now(display.disp);
    // i % 2 and i / 2 walk the four pixels in row order: (0,0), (1,0), (0,1), (1,1).
    for(int i = 0; i < 4; i++) EXPECT_EQ(px(i % 2, i / 2), GetParam().expect[i]) << "pixel " << i;
}

// The two true_colour cases share format 4 and differ only in payload size: 8 bytes for four
// pixels means 16 bits each, 16 bytes means 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Formats, OlderHeader,
    ::testing::Values(OlderCase{"true_colour_16",
                                4,
                                {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF},
                                {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
                      OlderCase{"true_colour_32",
                                4,
                                {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255},
                                {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
                      OlderCase{"alpha_16",
                                5,
                                {0x00, 0xF8, 255, 0xE0, 0x07, 255, 0x1F, 0x00, 255, 0xFF, 0xFF, 0},
                                {0xFF0000, 0x00FF00, 0x0000FF, 0}},
                      // Pure green is the chroma key: transparent.
                      OlderCase{"chroma_keyed_32",
                                6,
                                {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255},
                                {0xFF0000, 0, 0x0000FF, 0xFFFFFF}},
                      OlderCase{"indexed_1",
                                7,
                                {0, 0, 255, 255, 255, 255, 255, 255, 0x40, 0x80},
                                {0xFF0000, 0xFFFFFF, 0xFFFFFF, 0xFF0000}},
                      OlderCase{"alpha_8", 14, {0, 85, 170, 255}, {0, 0x555555, 0xAAAAAA, 0xFFFFFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Image, OlderHeaderWithoutAKnownFormatIsRefused) {
    // Format 1 has no pixel layout to decode, so even four plausible bytes must be refused.
    test::memfs()["/img/raw.bin"] = older_file(1, {1, 2, 3, 4}); // "raw": nothing to go by
    ui_obj_t* img = ui_image_create(screen);
    EXPECT_FALSE(ui_image_set_src_path(img, "/img/raw.bin"));
    EXPECT_TRUE(ui_image_is_placeholder(img));
}

TEST_F(Image, EmptyFileIsRefused) {
    // Both an empty .bin and an empty .png must fall back to the placeholder.
    test::memfs()["/img/empty.bin"] = {};
    test::memfs()["/img/empty.png"] = {};
    ui_obj_t* img = ui_image_create(screen);
    for(const char* path : {"/img/empty.bin", "/img/empty.png"}) {
        EXPECT_FALSE(ui_image_set_src_path(img, path)) << path;
        EXPECT_TRUE(ui_image_is_placeholder(img)) << path;
    }
    uint8_t* data = nullptr;
    // Starts at 1 so the check below shows that ui_fs_load really wrote 0.
    uint32_t size = 1;
    ASSERT_TRUE(ui_fs_load("/img/empty.bin", &data, &size)) << "an empty file reads as no bytes";
    EXPECT_EQ(size, 0u);
    // The caller owns the loaded buffer and frees it.
    free(data);
}

// Loads a picture from an in-memory descriptor, scales it about a pivot, and checks the clipping
// and the recolour.
TEST_F(Image, ScaleAboutPivotAndRecolour) {
    // 2 × 2 L8 picture scaled 3× about its centre (1, 1).
    std::vector<uint8_t> px4 = {10, 20, 30, 40};
    // The descriptor points straight at px4's four bytes, so no file system is involved.
    ui_image_dsc_t dsc{{UI_IMAGE_HEADER_MAGIC, UI_COLOR_FORMAT_L8, 0, 2, 2, 2, 0}, 4, px4.data()};
    ui_obj_t* img = ui_image_create(screen);
    ui_obj_set_pos(img, 10, 5);
    ASSERT_TRUE(ui_image_set_src_dsc(img, &dsc));
    // The object box is set after loading, to 8 × 8, so it is larger than the 2 × 2 picture.
    ui_obj_set_size(img, 8, 8);
    ui_image_set_pivot(img, 1, 1);
    // 768 is 3 × 256, the 3× scale the comment above names.
    ui_image_set_scale(img, 768);
    refresh();
    // The scaled picture spans x 8..13, y 3..8 (each source pixel 3 × 3) and is clipped to the
    // object's own box, which starts at (10, 5).
    EXPECT_EQ(px(10, 5), 0x0A0A0Au);
    EXPECT_EQ(px(11, 5), 0x141414u);
    EXPECT_EQ(px(13, 8), 0x282828u);
    EXPECT_EQ(px(10, 7), 0x1E1E1Eu);
    // Source column 1 covers x 11..13, so x 14 is past the picture.
    EXPECT_EQ(px(14, 5), 0u) << "beyond the scaled picture";
    EXPECT_EQ(px(9, 5), 0u) << "outside the object";
    ui_obj_set_style_image_recolor(img, ui_color_hex(0xFF0000), UI_PART_MAIN);
    // Full-opacity recolour replaces the grey entirely, whatever the source level.
    ui_obj_set_style_image_recolor_opa(img, UI_OPA_COVER, UI_PART_MAIN);
    refresh();
    EXPECT_EQ(px(10, 5), 0xFF0000u);
}

// Checks that the image cache reloads a rewritten file, evicts by byte count, and drops everything
// on request.
TEST_F(Image, CacheNoticesChangedFilesAndIsBoundedByBytes) {
    test::memfs()["/img/a.bin"] = test::make_bin(UI_COLOR_FORMAT_L8, 1, 1, 1, {200});
    ui_obj_t* img = ui_image_create(screen);
    ASSERT_TRUE(ui_image_set_src_path(img, "/img/a.bin"));
    refresh();
    EXPECT_EQ(px(0, 0), 0xC8C8C8u);
    // A 1 × 1 L8 picture takes one byte of the cache.
    EXPECT_EQ(ui_image_cache_get_usage(), 1u);
    // Rewritten under the same name (as an upload does): the new picture shows.
    test::memfs()["/img/a.bin"] = test::make_bin(UI_COLOR_FORMAT_L8, 1, 1, 1, {50});
    ASSERT_TRUE(ui_image_set_src_path(img, "/img/a.bin"));
    refresh();
    EXPECT_EQ(px(0, 0), 0x323232u);
    // Usage stays 1, not 2, so reloading a changed file replaced the old entry instead of adding a
    // second one.
    EXPECT_EQ(ui_image_cache_get_usage(), 1u) << "the stale copy is gone";
    // 100-byte pictures in a 250-byte cache: the least recently used go.
    ui_image_cache_set_size(250);
    for(const char* name : {"/img/b.bin", "/img/c.bin", "/img/d.bin"}) {
        // 10 × 10 L8 is 100 bytes. After the third load only two fit in 250, so usage ends at 200.
        test::memfs()[name] = test::make_bin(UI_COLOR_FORMAT_L8, 10, 10, 10, std::vector<uint8_t>(100, 7));
        ASSERT_TRUE(ui_image_set_src_path(img, name));
        EXPECT_LE(ui_image_cache_get_usage(), 250u);
    }
    EXPECT_EQ(ui_image_cache_get_usage(), 200u);
    // nullptr drops every entry, as the zero usage after it shows.
    ui_image_cache_drop(nullptr);
    EXPECT_EQ(ui_image_cache_get_usage(), 0u);
    ui_image_cache_set_size(UI_IMAGE_CACHE_DEFAULT_BYTES);
    // A missing file is missing even if it was cached before.
    test::memfs().erase("/img/a.bin");
    // Loading reads the file system again; an earlier cache entry does not make an erased file
    // load.
    EXPECT_FALSE(ui_image_set_src_path(img, "/img/a.bin"));
}

} // namespace
