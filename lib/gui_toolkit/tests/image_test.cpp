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
    uint32_t expect[4];  // 0xRRGGBB over black
};

std::vector<FormatCase> format_cases() {
    const uint32_t rgbw[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    std::vector<FormatCase> v;
    auto add = [&](const char* n, uint8_t cf, uint16_t stride, std::vector<uint8_t> p, const uint32_t* e) {
        FormatCase c{n, cf, stride, std::move(p), {}};
        for (int i = 0; i < 4; i++) c.expect[i] = e[i];
        v.push_back(std::move(c));
    };
    // Rows padded to a stride larger than needed where the format allows it.
    add("RGB888", UI_COLOR_FORMAT_RGB888, 8, {0, 0, 255, 0, 255, 0, 0xEE, 0xEE, 255, 0, 0, 255, 255, 255, 0xEE, 0xEE},
        rgbw);
    add("XRGB8888", UI_COLOR_FORMAT_XRGB8888, 8, {0, 0, 255, 7, 0, 255, 0, 7, 255, 0, 0, 7, 255, 255, 255, 7}, rgbw);
    add("ARGB8888", UI_COLOR_FORMAT_ARGB8888, 8,
        {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 0}, (const uint32_t[]){0xFF0000, 0x00FF00, 0x0000FF, 0});
    // Premultiplied: a half-covered pixel stores half its colour.
    add("ARGB8888_premultiplied", UI_COLOR_FORMAT_ARGB8888_PREMULTIPLIED, 8,
        {0, 0, 255, 255, 0, 255, 0, 255, 0, 0, 128, 128, 0, 0, 0, 0}, (const uint32_t[]){0xFF0000, 0x00FF00, 0x800000, 0});
    add("RGB565", UI_COLOR_FORMAT_RGB565, 4, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF}, rgbw);
    add("L8", UI_COLOR_FORMAT_L8, 3, {0, 85, 0xEE, 170, 255, 0xEE}, (const uint32_t[]){0, 0x555555, 0xAAAAAA, 0xFFFFFF});
    // Alpha-only formats draw in the image recolour colour (white here).
    add("A8", UI_COLOR_FORMAT_A8, 2, {0, 85, 170, 255}, (const uint32_t[]){0, 0x555555, 0xAAAAAA, 0xFFFFFF});
    add("A4", UI_COLOR_FORMAT_A4, 1, {0x05, 0xAF}, (const uint32_t[]){0, 0x555555, 0xAAAAAA, 0xFFFFFF});
    add("A2", UI_COLOR_FORMAT_A2, 1, {0x10, 0xB0}, (const uint32_t[]){0, 0x555555, 0xAAAAAA, 0xFFFFFF});
    add("A1", UI_COLOR_FORMAT_A1, 1, {0x40, 0x40}, (const uint32_t[]){0, 0xFFFFFF, 0, 0xFFFFFF});
    std::vector<uint8_t> pal2 = {0, 0, 255, 255, 255, 255, 255, 255};
    add("I1", UI_COLOR_FORMAT_I1, 1, {0, 0, 255, 255, 255, 255, 255, 255, 0x40, 0x80},
        (const uint32_t[]){0xFF0000, 0xFFFFFF, 0xFFFFFF, 0xFF0000});
    std::vector<uint8_t> pal4 = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    std::vector<uint8_t> i2 = pal4;
    i2.insert(i2.end(), {0x10, 0xB0});  // 0,1 / 2,3
    add("I2", UI_COLOR_FORMAT_I2, 1, i2, rgbw);
    std::vector<uint8_t> i4(64, 0);
    std::copy(pal4.begin(), pal4.end(), i4.begin());
    i4.insert(i4.end(), {0x01, 0x23});
    add("I4", UI_COLOR_FORMAT_I4, 1, i4, rgbw);
    std::vector<uint8_t> i8(1024, 0);
    std::copy(pal4.begin(), pal4.end(), i8.begin() + 4 * 10);
    i8.insert(i8.end(), {10, 11, 12, 13});
    add("I8", UI_COLOR_FORMAT_I8, 2, i8, rgbw);
    return v;
}

class DecoderFormat : public UiTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DecoderFormat, DrawsTheEncodedPixels) {
    const FormatCase& c = GetParam();
    test::memfs()["/img/test_2x2.bin"] = test::make_bin(c.cf, 2, 2, c.stride, c.payload);
    ui_obj_t* img = ui_image_create(screen);
    ui_obj_set_style_image_recolor(img, ui_color_hex(0xFFFFFF), UI_PART_MAIN);
    ASSERT_TRUE(ui_image_set_src_path(img, "C:/img/test_2x2.bin"));
    EXPECT_FALSE(ui_image_is_placeholder(img));
    EXPECT_EQ(ui_obj_get_width(img), 2);
    refresh();
    EXPECT_EQ(px(0, 0), c.expect[0]);
    EXPECT_EQ(px(1, 0), c.expect[1]);
    EXPECT_EQ(px(0, 1), c.expect[2]);
    EXPECT_EQ(px(1, 1), c.expect[3]);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderFormat, ::testing::ValuesIn(format_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Image, PngFromFileWithAlpha) {
    // Encode a 2 × 1 picture (orange, white) with the test helper and load it through a drive.
    std::vector<uint8_t> buf = {0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
    test::memfs()["/img/two.png"] = test::encode_png(buf.data(), 2, 1, UI_COLOR_FORMAT_RGB888);
    ui_obj_t* img = ui_image_create(screen);
    ASSERT_TRUE(ui_image_set_src_path(img, "/img/two.png"));  // no letter: drive C
    refresh();
    EXPECT_EQ(px(0, 0), 0xFF8000u);
    EXPECT_EQ(px(1, 0), 0xFFFFFFu);
    EXPECT_TRUE(ui_image_set_src_path(img, "M:/img/two.png")) << "another drive letter";
}

struct FailureCase {
    const char* name;
    std::vector<uint8_t> file;
};

class DecoderFailure : public UiTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DecoderFailure, ShowsPlaceholder) {
    if (!GetParam().file.empty()) test::memfs()["/img/bad.bin"] = GetParam().file;
    ui_obj_t* img = ui_image_create(screen);
    EXPECT_FALSE(ui_image_set_src_path(img, "/img/bad.bin"));
    EXPECT_TRUE(ui_image_is_placeholder(img));
    EXPECT_EQ(ui_obj_get_width(img), 9);
    EXPECT_EQ(ui_obj_get_height(img), 9);
    refresh();
    // The frame of the load-error picture: corners lit, the middle of an edge's inside dark.
    EXPECT_EQ(px(0, 0), 0xFFFFFFu);
    EXPECT_EQ(px(8, 8), 0xFFFFFFu);
    EXPECT_EQ(px(4, 4), 0xFFFFFFu);
    EXPECT_EQ(px(4, 1), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DecoderFailure,
    ::testing::Values(FailureCase{"missing", {}}, FailureCase{"short_header", {0x19, 0x0F, 0}},
                      FailureCase{"truncated", test::make_bin(UI_COLOR_FORMAT_RGB888, 4, 4, 12, {1, 2, 3})},
                      FailureCase{"compressed", test::make_bin(UI_COLOR_FORMAT_L8, 1, 1, 1, {1}, 0x0008)},
                      FailureCase{"unknown_format", test::make_bin(0x30, 1, 1, 1, {1})},
                      FailureCase{"not_png", {0x89, 'P', 'N', 'G', 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Image, OlderFormatMagicIsRefused) {
    auto f = test::make_bin(UI_COLOR_FORMAT_L8, 1, 1, 1, {1});
    f[0] = 0x12;
    test::memfs()["/img/old.bin"] = f;
    ui_obj_t* img = ui_image_create(screen);
    EXPECT_FALSE(ui_image_set_src_path(img, "/img/old.bin"));
    EXPECT_TRUE(ui_image_is_placeholder(img));
}

TEST_F(Image, ScaleAboutPivotAndRecolour) {
    // 2 × 2 L8 picture scaled 3× about its centre (1, 1).
    std::vector<uint8_t> px4 = {10, 20, 30, 40};
    ui_image_dsc_t dsc{{UI_IMAGE_HEADER_MAGIC, UI_COLOR_FORMAT_L8, 0, 2, 2, 2, 0}, 4, px4.data()};
    ui_obj_t* img = ui_image_create(screen);
    ui_obj_set_pos(img, 10, 5);
    ASSERT_TRUE(ui_image_set_src_dsc(img, &dsc));
    ui_obj_set_size(img, 8, 8);
    ui_image_set_pivot(img, 1, 1);
    ui_image_set_scale(img, 768);
    refresh();
    // The scaled picture spans x 8..13, y 3..8 (each source pixel 3 × 3) and is clipped to the
    // object's own box, which starts at (10, 5).
    EXPECT_EQ(px(10, 5), 0x0A0A0Au);
    EXPECT_EQ(px(11, 5), 0x141414u);
    EXPECT_EQ(px(13, 8), 0x282828u);
    EXPECT_EQ(px(10, 7), 0x1E1E1Eu);
    EXPECT_EQ(px(14, 5), 0u) << "beyond the scaled picture";
    EXPECT_EQ(px(9, 5), 0u) << "outside the object";
    ui_obj_set_style_image_recolor(img, ui_color_hex(0xFF0000), UI_PART_MAIN);
    ui_obj_set_style_image_recolor_opa(img, UI_OPA_COVER, UI_PART_MAIN);
    refresh();
    EXPECT_EQ(px(10, 5), 0xFF0000u);
}

TEST_F(Image, CacheServesRepeatedLoadsUntilDropped) {
    test::memfs()["/img/a.bin"] = test::make_bin(UI_COLOR_FORMAT_L8, 1, 1, 1, {200});
    ui_obj_t* img = ui_image_create(screen);
    ASSERT_TRUE(ui_image_set_src_path(img, "/img/a.bin"));
    test::memfs().erase("/img/a.bin");
    EXPECT_TRUE(ui_image_set_src_path(img, "/img/a.bin")) << "decoded copy kept in the cache";
    ui_image_cache_drop("/img/a.bin");
    EXPECT_FALSE(ui_image_set_src_path(img, "/img/a.bin"));
}

}  // namespace
