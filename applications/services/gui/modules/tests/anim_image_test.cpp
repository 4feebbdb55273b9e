// The animation module on files of the card: what a good file shows and when, and what bad
// files do (load-error picture and the log lines, never a crash or a read past a buffer).
#include "modules_fixture.h"

#include <modules/anim_image.h>

#include <quon_test/log_capture.h>

#include <gtest/gtest.h>

namespace {

using namespace modules_test;

// 24-bit RGB values as front_px returns them.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

// Lit pixels of the front display (not black) inside and outside the 9 × 9 corner where the
// load-error picture sits.
struct Lit {
    int inside = 0;
    int outside = 0;
};
// Counts non-black pixels of the 72 × 16 front display, split by the 9 × 9 corner.
Lit lit_front() {
    Lit lit;
    for(int y = 0; y < 16; y++)
        for(int x = 0; x < 72; x++)
            if(front_px(x, y) != 0) (x < 9 && y < 9 ? lit.inside : lit.outside)++;
    return lit;
}

TEST(AnimImage, PlaysFromFrameZeroAtItsFrameRate) {
    // Arguments as the header log lines show them: fps, bytes per pixel, width, height, frame
    // count, then the frame colours.
    write_file("/ext/t/anim/rgb_4x2.anim", anim_file(100, 3, 4, 2, 3, {kRed, kGreen, kBlue}));
    run([] {
        AnimImage* anim = anim_image_alloc(front_root());
        ASSERT_TRUE(anim_image_set_source(anim, "/ext/t/anim/rgb_4x2.anim"));
        EXPECT_TRUE(anim_image_is_loaded(anim));
        refresh();
        EXPECT_EQ(front_px(0, 0), kRed) << "frame 0 at once, without a start";
        EXPECT_EQ(front_px(3, 1), kRed);
        EXPECT_EQ(front_px(4, 0), 0u) << "the widget is as large as a frame";
        // 100 fps: a frame every 10 ms.
        advance(9);
        refresh();
        EXPECT_EQ(front_px(0, 0), kRed);
        // The tenth millisecond reaches the 10 ms period, so frame 1 (green) is shown.
        advance(1);
        refresh();
        EXPECT_EQ(front_px(0, 0), kGreen);
        // 20 ms is two more periods: frame 2, then back to frame 0.
        advance(20);
        refresh();
        EXPECT_EQ(front_px(0, 0), kRed) << "loops";

        anim_image_stop(anim);
        advance(50);
        refresh();
        EXPECT_EQ(front_px(0, 0), kRed) << "paused";
        // A range set at once shows its first frame at once and resumes the animation.
        anim_image_set_range(anim, 2, 1000, false, false);
        refresh();
        EXPECT_EQ(front_px(0, 0), kBlue);
        // With 3 frames, 2..1000 clamps to 2..2 without loop. 0..1 waits until that range ends.
        anim_image_set_range(anim, 0, 1, false, true);
        refresh();
        EXPECT_EQ(front_px(0, 0), kBlue) << "the last frame keeps its period";
        advance(10);
        refresh();
        EXPECT_EQ(front_px(0, 0), kRed) << "the waiting range follows the end of the current one";
        advance(10);
        refresh();
        EXPECT_EQ(front_px(0, 0), kGreen);
        advance(100);
        refresh();
        EXPECT_EQ(front_px(0, 0), kGreen) << "the last frame stays once a range without loop ends";
        anim_image_free(anim);
    });
}

TEST(AnimImage, GreyFramesOnTheBackDisplay) {
    // 0 fps is accepted. Grey bytes go to the 3 × 3 area of the back display, so (3,3) stays dark.
    write_file("/ext/t/anim/l8_3x3.anim", anim_file(0, 1, 3, 3, 2, {0x80, 0x20}));
    run([] {
        AnimImage* anim = anim_image_alloc(back_root());
        ASSERT_TRUE(anim_image_set_source(anim, "/ext/t/anim/l8_3x3.anim"));
        refresh();
        EXPECT_EQ(back_px(2, 2), 0x80);
        EXPECT_EQ(back_px(3, 3), 0);
        anim_image_free(anim);
    });
}

struct BadFile {
    const char* name;
    std::vector<uint8_t> bytes; // empty: no file at all
    std::vector<std::string> log_lines;
};

// Overwrites one little-endian 4-byte field. The offsets used are 0 magic, 8 fps, 16 width, 20
// height and 24 frame count.
std::vector<uint8_t> with_field(std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
    for(int i = 0; i < 4; i++) bytes[offset + i] = uint8_t(value >> (8 * i));
    return bytes;
}

std::vector<BadFile> bad_files() {
    // 28 + 3 frames × 4 × 2 pixels × 3 bytes = 100, the expected size in the size lines below.
    const std::vector<uint8_t> good = anim_file(25, 3, 4, 2, 3, {kRed});
    std::vector<uint8_t> long_by_one = good;
    long_by_one.push_back(0);
    // 27 bytes, one short of the 28-byte header.
    std::vector<uint8_t> short_header(good.begin(), good.begin() + 27);
    // A width and height of 65536 with 3 frames make a size no 100-byte file can match. The
    // zero-frame case keeps only the header.
    return {
        {"missing", {}, {"Failed to open file /ext/t/anim/missing.anim"}},
        {"short_header", short_header, {"Failed to read file header"}},
        {"one_byte_long",
         long_by_one,
         {"Frames: 3, BPP: 3, Width: 4, Height: 2", "Incorrect file size: 101. Expected size: 100",
          "Corrupt or invalid file"}},
        {"truncated_frames",
         std::vector<uint8_t>(good.begin(), good.end() - 5),
         {"Incorrect file size: 95. Expected size: 100", "Corrupt or invalid file"}},
        {"bad_magic", with_field(good, 0, 0x19), {"Invalid magic num: 25", "Corrupt or invalid file"}},
        {"fps_101", with_field(good, 8, 101), {"Unsupported fps: 101. Must be less than 100"}},
        {"huge_lying_size",
         with_field(with_field(good, 16, 0x10000), 20, 0x10000),
         {"Frames: 3, BPP: 3, Width: 65536, Height: 65536", "Corrupt or invalid file"}},
        {"zero_frames", with_field(std::vector<uint8_t>(good.begin(), good.begin() + 28), 24, 0), {"No frames"}},
    };
}

TEST(AnimImage, BadFilesShowTheLoadErrorPictureAndSayWhy) {
    for(const BadFile& bad : bad_files()) {
        SCOPED_TRACE(bad.name);
        const std::string path = std::string("/ext/t/anim/") + bad.name + ".anim";
        // The missing case writes no file, so the open fails.
        if(!bad.bytes.empty()) write_file(path, bad.bytes);
        quon_test::LogCapture log;
        log.start();
        run([&] {
            AnimImage* anim = anim_image_alloc(front_root());
            EXPECT_FALSE(anim_image_set_source(anim, path.c_str()));
            EXPECT_FALSE(anim_image_is_loaded(anim));
            // Nothing of a half-loaded file plays: starts and ranges are ignored.
            anim_image_start(anim);
            anim_image_set_range(anim, 0, 2, true, false);
            advance(100);
            refresh();
            const Lit lit = lit_front();
            // The error picture must light only the corner.
            EXPECT_GT(lit.inside, 0) << "load-error picture";
            EXPECT_EQ(lit.outside, 0);
            anim_image_free(anim);
        });
        log.stop();
        const std::string text = log.take();
        // Each expected line is matched as a prefix fragment anywhere in the log, in no order.
        for(const std::string& line : bad.log_lines)
            EXPECT_NE(text.find("[E][AnimImage] \033[0m" + line), std::string::npos) << line << " in:\n" << text;
    }
}

TEST(AnimImage, ABadFileAfterAGoodOneStopsPlaying) {
    write_file("/ext/t/anim/rgb_again.anim", anim_file(100, 3, 4, 2, 3, {kRed, kGreen, kBlue}));
    // 40 bytes of 0xEE match neither the magic nor the size.
    write_file("/ext/t/anim/garbage.anim", std::vector<uint8_t>(40, 0xEE));
    run([] {
        AnimImage* anim = anim_image_alloc(front_root());
        ASSERT_TRUE(anim_image_set_source(anim, "/ext/t/anim/rgb_again.anim"));
        EXPECT_FALSE(anim_image_set_source(anim, "/ext/t/anim/garbage.anim"));
        advance(100);
        refresh();
        // No frame of the earlier file may keep playing outside the corner.
        EXPECT_EQ(lit_front().outside, 0) << "no frame of the earlier file over the load-error picture";
        EXPECT_TRUE(anim_image_set_source(anim, "/ext/t/anim/rgb_again.anim")) << "and loads again";
        refresh();
        EXPECT_EQ(front_px(0, 0), kRed);
        anim_image_free(anim);
    });
}

// Setting a range on a loaded file must hit quon_check and exit with code 99.
TEST(AnimImageDeathTest, RangeEndingBeforeItsBeginIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_file("/ext/t/anim/death.anim", anim_file(10, 3, 2, 2, 10, {kRed}));
    run([] {
        AnimImage* anim = anim_image_alloc(front_root());
        ASSERT_TRUE(anim_image_set_source(anim, "/ext/t/anim/death.anim"));
        EXPECT_EXIT(anim_image_set_range(anim, 5, 3, true, false), ::testing::ExitedWithCode(99), "quon_check failed");
        anim_image_free(anim);
    });
}

} // namespace
