// The ".anim" header rules: what is refused, with which log lines, and what is accepted.
#include <modules/anim_image_file.h>

#include <quon_test/log_capture.h>
#include <quon_test/runtime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

QUON_TEST_RUNTIME();

namespace {

// Packs each field as four little-endian bytes, so 0x01020304 becomes 04 03 02 01. Seven fields
// make a 28-byte header.
std::vector<uint8_t> header_bytes(std::vector<uint32_t> fields) {
    std::vector<uint8_t> bytes;
    for(uint32_t v : fields)
        for(int i = 0; i < 4; i++) bytes.push_back(uint8_t(v >> (8 * i)));
    return bytes;
}

TEST(AnimImageFile, ParsesLittleEndianFields) {
    // Field order: magic, version, fps, bytes per pixel, width, height, frame count. The last
    // field checks the byte order.
    const auto bytes = header_bytes({105, 0, 25, 3, 72, 16, 0x01020304});
    AnimImageFileHeader h;
    anim_image_file_header_parse(bytes.data(), &h);
    EXPECT_EQ(h.magic, 105u);
    EXPECT_EQ(h.fps, 25u);
    EXPECT_EQ(h.bytes_per_pixel, 3u);
    EXPECT_EQ(h.width, 72u);
    EXPECT_EQ(h.height, 16u);
    EXPECT_EQ(h.frame_count, 0x01020304u);
}

TEST(AnimImageFile, FramePeriodFromTheFrameRate) {
    // The period is 1000 / fps truncated, so 30 fps gives 33 ms. 0 fps gives 0 rather than a
    // division by zero.
    const std::pair<uint32_t, uint32_t> cases[] = {{100, 10}, {30, 33}, {1, 1000}, {0, 0}};
    for(auto [fps, period] : cases) EXPECT_EQ(anim_image_file_period_ms(fps), period) << fps << " fps";
}

struct HeaderCase {
    const char* name;
    AnimImageFileHeader header;
    uint64_t file_size;
    bool valid;
    std::vector<std::string> log_lines; // in order; each must appear at error level
};

class AnimImageFileValidate : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AnimImageFileValidate, RefusesWithItsLogLines) {
    const HeaderCase& c = GetParam();
    quon_test::LogCapture log;
    log.start();
    EXPECT_EQ(anim_image_file_header_validate(&c.header, c.file_size), c.valid);
    log.stop();
    const std::string text = log.take();
    // Each search starts after the previous match, so the expected lines must appear in the listed
    // order.
    size_t at = 0;
    for(const std::string& line : c.log_lines) {
        // Each line is matched whole: error tag, module name, the ANSI colour reset, the text,
        // then CR LF.
        const size_t found = text.find("[E][AnimImage] \033[0m" + line + "\r\n", at);
        ASSERT_NE(found, std::string::npos) << "missing \"" << line << "\" in:\n" << text;
        at = found + line.size();
    }
    // A header that passes must log nothing at all.
    if(c.valid) {
        EXPECT_EQ(text, "");
    }
}

// 28 header bytes plus 10 × 72 × 16 × 3 = 34560 frame bytes gives 34588, the expected size in the
// size cases.
constexpr uint64_t kRgb10 = 28 + 10ull * 72 * 16 * 3; // ten front-display frames

// fps 0 and 100 pass while 101 fails. A file one byte long or short fails after a line with the
// header values. The 64-bit case reports the expected size as 2^64 − 1 instead of a wrapped value.
// Zero frames or zero width, and frames above the size limit, fail with their own line.
INSTANTIATE_TEST_SUITE_P(
    Rules, AnimImageFileValidate,
    ::testing::Values(
        HeaderCase{"Valid", {105, 0, 25, 3, 72, 16, 10}, kRgb10, true, {}},
        HeaderCase{"ValidL8", {105, 0, 25, 1, 160, 80, 2}, 28 + 2 * 12800, true, {}},
        HeaderCase{"Fps100", {105, 0, 100, 3, 72, 16, 10}, kRgb10, true, {}},
        HeaderCase{"Fps0", {105, 0, 0, 3, 72, 16, 10}, kRgb10, true, {}},
        HeaderCase{
            "Fps101", {105, 0, 101, 3, 72, 16, 10}, kRgb10, false, {"Unsupported fps: 101. Must be less than 100"}},
        HeaderCase{"Magic", {0x19, 0, 25, 3, 72, 16, 10}, kRgb10, false, {"Invalid magic num: 25"}},
        HeaderCase{"Version", {105, 1, 25, 3, 72, 16, 10}, kRgb10, false, {"Invalid  format version: 1"}},
        HeaderCase{"Bpp4",
                   {105, 0, 25, 4, 72, 16, 10},
                   28 + 10ull * 72 * 16 * 4,
                   false,
                   {"Unsupported bytes per pixel: 4. Must be 3 (RGB888) or 1 (L8)"}},
        HeaderCase{"OneByteTooLong",
                   {105, 0, 25, 3, 72, 16, 10},
                   kRgb10 + 1,
                   false,
                   {"Frames: 10, BPP: 3, Width: 72, Height: 16", "Incorrect file size: 34589. Expected size: 34588"}},
        HeaderCase{"Truncated",
                   {105, 0, 25, 3, 72, 16, 10},
                   kRgb10 - 1,
                   false,
                   {"Frames: 10, BPP: 3, Width: 72, Height: 16", "Incorrect file size: 34587. Expected size: 34588"}},
        // Products that wrap in 32 bits (as size_t on the device) must not match a small file:
        // 0x10000 × 0x10000 × 1 × 1 + 28 wraps to 28.
        HeaderCase{"WrapsTo28In32Bits",
                   {105, 0, 25, 1, 0x10000, 0x10000, 1},
                   28,
                   false,
                   {"Frames: 1, BPP: 1, Width: 65536, Height: 65536"}},
        HeaderCase{"OverflowsSixtyFourBits",
                   {105, 0, 25, 3, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                   28,
                   false,
                   {"Incorrect file size: 28. Expected size: 18446744073709551615"}},
        HeaderCase{"NoFrames", {105, 0, 25, 3, 72, 16, 0}, 28, false, {"No frames to show: 0 frames of 72 x 16"}},
        HeaderCase{"ZeroWidth", {105, 0, 25, 3, 0, 16, 5}, 28, false, {"No frames to show: 5 frames of 0 x 16"}},
        HeaderCase{"HugeFrame",
                   {105, 0, 25, 3, 1000, 1000, 1},
                   28 + 3000000,
                   false,
                   {"Frame too large: 1000 x 1000, at most 38400 bytes"}}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

} // namespace
