// The texts the widgets show for times, at the edges where their form changes.
#include <kivo_time_text.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// From 3600 seconds the card gains an unpadded hour field. Hours are not wrapped at a day, so
// 86400 gives 24:00:00.
TEST(KivoTimeText, CardShowsHoursOnlyFromOneHour) {
    const struct {
        uint32_t seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},        {59, "00:59"},       {3599, "59:59"},     {3600, "1:00:00"},
        {36000, "10:00:00"}, {86399, "23:59:59"}, {86400, "24:00:00"},
    };
    for(const auto& c : cases) {
        // KIVO_TIME_TEXT_SIZE is the buffer size each of these formatters writes into.
        char text[KIVO_TIME_TEXT_SIZE];
        kivo_time_text_card(text, c.seconds);
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
}

// Under an hour the main text is mm:ss with no seconds part. From an hour on it is h:mm with the
// seconds shown apart. Condensed starts at 36000, the first two-digit hour.
TEST(KivoTimeText, LabelSplitsSecondsOffAndCondensesFromTenHours) {
    const struct {
        uint32_t seconds;
        const char* main;
        const char* seconds_text;
        bool show_seconds;
        bool condensed;
    } cases[] = {
        {0, "00:00", "", false, false},     {3599, "59:59", "", false, false},  {3600, "1:00", "00", true, false},
        {35999, "9:59", "59", true, false}, {36000, "10:00", "00", true, true}, {86400, "24:00", "00", true, true},
    };
    for(const auto& c : cases) {
        KivoTimeTextLabel text;
        kivo_time_text_label(&text, c.seconds);
        EXPECT_STREQ(text.main, c.main) << c.seconds;
        EXPECT_STREQ(text.seconds, c.seconds_text) << c.seconds;
        EXPECT_EQ(text.show_seconds, c.show_seconds) << c.seconds;
        EXPECT_EQ(text.condensed, c.condensed) << c.seconds;
    }
}

// Under 60 minutes the form is Nm and whole hours give Nh. Anything else is h:mm with padded
// minutes, so 125 gives 2:05.
TEST(KivoTimeText, IntervalLengthsInMinutesHoursOrBoth) {
    const struct {
        uint32_t minutes;
        const char* text;
    } cases[] = {
        {0, "0m"}, {5, "5m"}, {45, "45m"}, {59, "59m"}, {60, "1h"}, {90, "1:30"}, {125, "2:05"}, {1440, "24h"},
    };
    for(const auto& c : cases) {
        char text[KIVO_TIME_TEXT_SIZE];
        kivo_time_text_minutes(text, c.minutes);
        EXPECT_STREQ(text, c.text) << c.minutes;
    }
}

} // namespace
