// The image module on ".bin" files of the card: a good file is drawn; truncated files, lying
// headers, huge dimensions and wrong sizes show the load-error picture and return false.
#include "modules_fixture.h"

#include <modules/image.h>

#include <gtest/gtest.h>

namespace {

using namespace modules_test;

// 12-byte header: the 0x19 byte, the colour format, two zero bytes, then little-endian 16-bit
// width, height and stride, and two zero bytes. The payload follows.
std::vector<uint8_t> bin(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride, std::vector<uint8_t> payload) {
    std::vector<uint8_t> bytes{
        0x19, cf, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(stride), uint8_t(stride >> 8),
        0,    0};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Lit front pixels outside the 9 × 9 corner of the load-error picture.
int lit_outside_corner() {
    int lit = 0;
    for(int y = 0; y < 16; y++)
        for(int x = 0; x < 72; x++)
            if(front_px(x, y) != 0 && !(x < 9 && y < 9)) lit++;
    return lit;
}

TEST(Image, GoodFileIsDrawn) {
    // 2 × 2 RGB888 rows padded to 8 bytes: red, green / blue, white.
    write_file("/ext/t/img/good_2x2.bin",
               bin(0x0F, 2, 2, 8, {0, 0, 255, 0, 255, 0, 0xAA, 0xAA, 255, 0, 0, 255, 255, 255, 0xAA, 0xAA}));
    run([] {
        Image* image = image_alloc(front_root());
        EXPECT_TRUE(image_set_source(image, "/ext/t/img/good_2x2.bin"));
        widget_set_pos(image_get_base(image), 10, 3);
        refresh();
        EXPECT_EQ(front_px(10, 3), 0xFF0000u);
        EXPECT_EQ(front_px(11, 3), 0x00FF00u);
        EXPECT_EQ(front_px(10, 4), 0x0000FFu);
        EXPECT_EQ(front_px(11, 4), 0xFFFFFFu);
        EXPECT_EQ(front_px(12, 4), 0u);
        image_free(image);
    });
}

TEST(Image, BadFilesShowTheLoadErrorPicture) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // empty: no file
    };
    // Truncated: 8 rows of stride 24 need 192 bytes, but 10 are given. Stride 4 is below the 24
    // bytes of 8 pixels. The huge case pairs 65535-sized dimensions with only 64 bytes.
    const std::vector<Case> cases = {
        {"missing", {}},
        {"empty_header", {0x19, 0x0F}},
        {"truncated_pixels", bin(0x0F, 8, 8, 24, std::vector<uint8_t>(10, 0xFF))},
        {"stride_below_width", bin(0x0F, 8, 1, 4, std::vector<uint8_t>(24, 0xFF))},
        {"huge_dimensions", bin(0x0F, 65535, 65535, 65535, std::vector<uint8_t>(64, 0xFF))},
        {"unknown_format", bin(0x42, 2, 2, 8, std::vector<uint8_t>(16, 0xFF))},
        {"palette_missing", bin(0x0A, 4, 4, 4, std::vector<uint8_t>(16, 0xFF))},
        {"text_file", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/ext/t/img/") + c.name + ".bin";
        if(!c.bytes.empty()) write_file(path, c.bytes);
        run([&] {
            Image* image = image_alloc(front_root());
            EXPECT_FALSE(image_set_source(image, path.c_str()));
            refresh();
            // (4,4) lies inside the corner picture.
            EXPECT_NE(front_px(4, 4), 0u) << "load-error picture in the corner";
            EXPECT_EQ(lit_outside_corner(), 0);
            image_free(image);
        });
    }
}

TEST(Image, ANewSourceReplacesTheOldPicture) {
    // Stride 3 for width 3 is one byte per pixel, drawn as grey on the back display.
    write_file("/ext/t/img/white_3x3.bin", bin(0x06, 3, 3, 3, std::vector<uint8_t>(9, 0xFF)));
    run([] {
        Image* image = image_alloc(back_root());
        EXPECT_FALSE(image_set_source(image, "/ext/t/img/nothing_here.bin"));
        EXPECT_TRUE(image_set_source(image, "/ext/t/img/white_3x3.bin"));
        refresh();
        EXPECT_EQ(back_px(2, 2), 0xFF);
        // The error picture from the failed first source must be gone after the good one.
        EXPECT_EQ(back_px(3, 3), 0) << "no load-error picture left around it";
        image_free(image);
    });
}

} // namespace
