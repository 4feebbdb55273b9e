/*
 * Tests three small helpers. property_value_out joins key parts with a separator, formats the
 * value and hands each pair to a callback. The others are a one-pole low-pass filter and a 24-bit
 * color split that stops the program on larger values.
 */
#include <toolbox/color.h>
#include <toolbox/dsp.h>
#include <toolbox/property.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct Collected {
    std::vector<std::string> lines;
};
// Records each pair as key=value, with "!" added when the context's last flag was set for that
// call.
void collect(const char* key, const char* value, bool last, void* context) {
    static_cast<Collected*>(context)->lines.push_back(std::string(key) + "=" + value + (last ? "!" : ""));
}
} // namespace

TEST(PropertyValueOut, JoinsKeyPartsAndFormatsValue) {
    Collected collected;
    PropertyValueContext ctx{quon_string_alloc(), quon_string_alloc(), collect, '.', false, &collected};
    property_value_out(&ctx, "%d-%s", 3, "u5", "firmware", "target", 7, "x");
    // With a null format, the single trailing argument is used as the value text as it stands.
    property_value_out(&ctx, nullptr, 2, "u5", "branch", "main");
    ctx.sep = '_';
    ctx.last = true;
    // A single key part gets no separator, so switching sep to '_' leaves "mac" unchanged, and 10
    // formats as "0a".
    property_value_out(&ctx, "%02x", 1, "mac", 10);
    EXPECT_EQ(collected.lines, (std::vector<std::string>{"u5.firmware.target=7-x", "u5.branch=main", "mac=0a!"}));
    quon_string_free(ctx.key);
    quon_string_free(ctx.value);
}

TEST(DspLowPass, WeightsPreviousOutputByAlpha) {
    // The result is (1 - alpha) * input + alpha * previous, so 0.25 * 10 + 0.75 * 0 = 2.5.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.75f), 2.5f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 4.0f, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 4.0f, 1.0f), 4.0f);
}

TEST(Color, HexToRgb) {
    const Color c = color_hex_to_rgb(0x4A0010);
    EXPECT_EQ(c.red, 0x4A);
    EXPECT_EQ(c.green, 0x00);
    EXPECT_EQ(c.blue, 0x10);
    EXPECT_EQ(sizeof(Color), 3U);
}

TEST(ColorDeathTest, ValueAbove24BitsStops) {
    // The threadsafe style runs the death test in a fresh run of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(color_hex_to_rgb(0x1000000), "");
}
