// Files of the board state folder: non-volatile block, unique ID, OTP area, SD card image,
// display captures.

#include "png_capture.h"
#include "sai_model.h"
#include "sd_card_model.h"
#include "state_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <thread>

using namespace board;
namespace fs = std::filesystem;

namespace {

class StateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X's in place, so the template has to be a writable array; a
        // null result means no folder was made, and the assertion then ends SetUp before `dir` is
        // set.
        char templ[] = "/tmp/kivo-state-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    // Removes the folder with everything the test left in it, so no state file reaches the next
    // test.
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

// The second argument of open decides the start: false keeps the words already in the file (a warm
// start), true opens the same file as all zero (a cold start).
TEST_F(StateFolder, NvmBlockSurvivesWarmStartAndClearsOnColdStart) {
    {
        NvmBlock nvm;
        ASSERT_TRUE(nvm.open(path("nvm.bin"), false));
        EXPECT_EQ(nvm.read(0), 0u);
        nvm.write(0, 0xB00B0005);
        nvm.write(3, 1);
    }
    NvmBlock warm;
    ASSERT_TRUE(warm.open(path("nvm.bin"), false));
    EXPECT_EQ(warm.read(0), 0xB00B0005u);
    EXPECT_EQ(warm.read(3), 1u);
    NvmBlock cold;
    ASSERT_TRUE(cold.open(path("nvm.bin"), true));
    EXPECT_EQ(cold.read(0), 0u);
    EXPECT_EQ(cold.read(3), 0u);
}

TEST_F(StateFolder, DamagedNvmFileReadsBlank) {
    // The file holds text of the wrong length, yet open still succeeds and every word of the block
    // reads as zero.
    std::ofstream(path("nvm.bin")) << "garbage of the wrong size";
    NvmBlock nvm;
    ASSERT_TRUE(nvm.open(path("nvm.bin"), false));
    for(size_t i = 0; i < NvmBlock::kWords; i++) EXPECT_EQ(nvm.read(i), 0u);
}

TEST_F(StateFolder, UniqueIdIsCreatedOncePerFolder) {
    // Both objects open the same file, so the second one reads back the three words the first one
    // made.
    UniqueId a, b;
    ASSERT_TRUE(a.open(path("uid.bin")));
    ASSERT_TRUE(b.open(path("uid.bin")));
    for(size_t i = 0; i < 3; i++) EXPECT_EQ(a.word(i), b.word(i));
    // At least one of the three words is non-zero.
    EXPECT_TRUE(a.word(0) || a.word(1) || a.word(2));
}

TEST_F(StateFolder, OtpDoublewordsProgramOnlyOnce) {
    OtpArea otp;
    ASSERT_TRUE(otp.open(path("otp.bin")));
    // Unprogrammed OTP bytes read 0xFF.
    EXPECT_EQ(otp.data()[0], 0xFF);
    const uint8_t data[3] = {0x01, 0x02, 0x03};
    // Programming works in 8-byte doublewords: these 3 bytes at offset 128 take up the whole
    // doubleword from 128 to 135.
    EXPECT_TRUE(otp.program(128, data, 3));
    EXPECT_FALSE(otp.program(128, data, 3)) << "programmed doubleword";
    EXPECT_FALSE(otp.program(132, data, 1)) << "unaligned";
    // 136 - 8 is 128 again, so even one byte is refused there: bytes 131 to 135 were never
    // written, but they belong to a programmed doubleword.
    EXPECT_FALSE(otp.program(136 - 8, data, 1)) << "the padded rest of the doubleword counts as programmed";
    EXPECT_FALSE(otp.program(504, data, 9)) << "past the end";
    // 504 is a multiple of 8 and 3 bytes from there fit, while the 9 bytes tried before run past
    // the end.
    EXPECT_TRUE(otp.program(504, data, 8 - 5));
    OtpArea reopened;
    ASSERT_TRUE(reopened.open(path("otp.bin")));
    EXPECT_EQ(reopened.data()[129], 0x02);
    // The padding counts as programmed but keeps its erased value.
    EXPECT_EQ(reopened.data()[131], 0xFF);
}

TEST_F(StateFolder, SdImageIsSparseAndKeepsSectors) {
    SdCardModel card;
    std::string error;
    ASSERT_TRUE(card.open(path("sd.img"), SdCardModel::kDefaultSectors, false, &error)) << error;
    // At 512 bytes per sector, the 1024-byte buffers below hold exactly two sectors.
    EXPECT_EQ(card.sectors(), 7744512u);
    struct stat st {};
    ASSERT_EQ(stat(path("sd.img").c_str(), &st), 0);
    // st_blocks counts 512-byte units, so under 1 MiB of allocated space for a card of millions of
    // sectors shows that the image is sparse.
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "sparse";
    std::vector<uint8_t> out(1024, 0xA5), in(1024);
    out[600] = 0x5A;
    // Sectors 7744510 and 7744511 are the last two, while starting at 7744511 would also need
    // sector 7744512, which does not exist.
    EXPECT_TRUE(card.write(7744510, 2, out.data()));
    EXPECT_FALSE(card.write(7744511, 2, out.data())) << "past the last sector";
    EXPECT_TRUE(card.read(7744510, 2, in.data()));
    EXPECT_EQ(in, out);
    // Once the card is marked absent, reads fail even on sectors that exist.
    card.set_present(false);
    EXPECT_FALSE(card.read(0, 1, in.data()));
    EXPECT_FALSE(card.present());
}

TEST_F(StateFolder, SdImageOfBrokenSizeIsRefused) {
    std::ofstream(path("sd.img")) << "not sectors";
    SdCardModel card;
    std::string error;
    EXPECT_FALSE(card.open(path("sd.img"), 100, false, &error));
    EXPECT_NE(error.find("whole number"), std::string::npos);
    EXPECT_FALSE(card.present());
    // With the third argument true, open resizes the file to the requested 100 sectors instead of
    // refusing it.
    EXPECT_TRUE(card.open(path("sd.img"), 100, true, &error)) << "resizing repairs it";
    EXPECT_EQ(card.sectors(), 100u);
}

// Returns an empty vector when libpng cannot read the file, and w and h are then left as they
// were.
std::vector<uint8_t> read_png(const std::string& file, unsigned& w, unsigned& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&image, file.c_str())) return {};
    // The format is set between the two read calls so that libpng converts the image to packed
    // 8-bit RGB, and PNG_IMAGE_SIZE then sizes the buffer for that format.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if(!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    w = image.width;
    h = image.height;
    return rgb;
}

TEST_F(StateFolder, OledCaptureIsScaledGreyImage) {
    Ssd1320Model oled;
    oled.set_supply(true);
    const uint8_t cmds[] = {0xAF, 0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
    oled.spi_bytes(cmds, sizeof(cmds), false);
    const uint8_t first = 0xF3;
    // The last argument marks the byte as display data rather than a command; its low nibble 3
    // becomes the first pixel and its high nibble 0xF the second.
    oled.spi_bytes(&first, 1, true);
    std::string error;
    ASSERT_TRUE(capture_oled(oled, path("oled.png"), 8, &error)) << error;
    unsigned w = 0, h = 0;
    auto rgb = read_png(path("oled.png"), w, h);
    // Each panel pixel becomes an 8x8 block, so 1280 by 640 means 160 by 80 pixels.
    ASSERT_EQ(w, 1280u);
    ASSERT_EQ(h, 640u);
    // A 4-bit level times 17 gives 0 to 255: 3 becomes 51 and 0xF becomes 255; pixel (7,7) still
    // lies inside the first block, and the third pixel was never written, so it reads 0.
    EXPECT_EQ(rgb[0], 3 * 17);
    EXPECT_EQ(rgb[(7 * w + 7) * 3], 3 * 17);
    EXPECT_EQ(rgb[8 * 3], 255);
    EXPECT_EQ(rgb[16 * 3], 0);
    EXPECT_FALSE(capture_oled(oled, path("missing-dir/x.png"), 8, &error));
}

TEST(LedRendering, FullPwmIsFullColourAndZeroIsDark) {
    EXPECT_EQ(led_level_to_8bit(65535), 255);
    EXPECT_EQ(led_level_to_8bit(0), 0);
    // the inverse of the firmware's gamma curve at full brightness
    uint16_t level = static_cast<uint16_t>(65535.0 * std::pow(128 / 255.0, 1 / 0.35));
    EXPECT_NEAR(led_level_to_8bit(level), 128, 1);
}

// The handler is called on the model's own thread, so the event list is shared under the mutex;
// the loop waits at most 200 times 5 ms for four events.
TEST_F(StateFolder, SaiPlaysHalvesInTurnAndRecordsWav) {
    SaiModel sai;
    std::vector<int16_t> buffer(256);
    for(size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<int16_t>(i - 128);
    std::mutex m;
    std::vector<SaiModel::Event> events;
    sai.set_buffer(buffer.data(), buffer.size());
    sai.set_event_handler([&](SaiModel::Event e) {
        std::lock_guard lock(m);
        events.push_back(e);
    });
    ASSERT_TRUE(sai.set_wav_output(path("out.wav")));
    sai.start();
    for(int i = 0; i < 200; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(m);
        if(events.size() >= 4) break;
    }
    sai.stop();
    // The output is switched away from the file before the WAV is read back.
    sai.set_wav_output("");
    std::lock_guard lock(m);
    ASSERT_GE(events.size(), 4u);
    for(size_t i = 0; i < events.size(); i++)
        EXPECT_EQ(events[i], i % 2 ? SaiModel::Event::TransferComplete : SaiModel::Event::HalfTransfer);
    std::ifstream wav(path("out.wav"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), {});
    // A 44-byte header followed by at least the 256 two-byte samples of one full buffer.
    ASSERT_GE(bytes.size(), 44u + 512u);
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    EXPECT_EQ(bytes.size() - 44, sai.samples_played() * 2);
    // Little-endian: sample 1 was 1 - 128 = -127.
    int16_t second_sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[46]) | bytes[47] << 8);
    EXPECT_EQ(second_sample, -127);
}

} // namespace
