/*
 * Table-driven tests of the integer parsers. They cover base 0 prefix detection, sign handling,
 * overflow at both ends of the range, and leading whitespace. They also check how many characters
 * are consumed and that the output is left untouched when parsing fails.
 */
#include <toolbox/strint.h>

#include <gtest/gtest.h>

struct Int32Case {
    const char* text;
    uint8_t base;
    StrintParseError error;
    int32_t value;
    size_t consumed;
};

class StrintInt32 : public testing::TestWithParam<Int32Case> {};

TEST_P(StrintInt32, Parses) {
    const Int32Case& c = GetParam();
    // The -777 sentinel shows whether an error path wrote the output.
    int32_t value = -777;
    char* end = nullptr;
    EXPECT_EQ(strint_to_int32(c.text, &end, &value, c.base), c.error);
    if(c.error == StrintParseNoError) {
        EXPECT_EQ(value, c.value);
        // The consumed count is the distance from the start to the end pointer. For example, "
        // \t+42abc" stops at 'a' after 2 blanks, the sign and 2 digits, which makes 5.
        EXPECT_EQ(size_t(end - c.text), c.consumed);
    } else {
        EXPECT_EQ(value, -777); // output untouched on error
    }
}

// INT32_MIN parses while 2147483648 overflows, because the negative range is one larger. In base
// 0, "017" is octal 15, and "019" stops at the 9 with a value of 1. "0x" with no digits counts as
// absent. Letters are case-insensitive in base 36, so "zZ" = 35 * 36 + 35. A sign with no digits,
// such as "  -", is absent, and a second sign is a sign error.
INSTANTIATE_TEST_SUITE_P(
    Table, StrintInt32,
    testing::Values(Int32Case{"0x7fffffff", 0, StrintParseNoError, 0x7fffffff, 10},
                    Int32Case{"2147483648", 10, StrintParseOverflowError, 0, 0},
                    Int32Case{"-2147483648", 10, StrintParseNoError, INT32_MIN, 11},
                    Int32Case{"-2147483649", 0, StrintParseOverflowError, 0, 0},
                    Int32Case{"", 10, StrintParseAbsentError, 0, 0}, Int32Case{"  -", 10, StrintParseAbsentError, 0, 0},
                    Int32Case{"--5", 10, StrintParseSignError, 0, 0}, Int32Case{"+-5", 10, StrintParseSignError, 0, 0},
                    Int32Case{" \t+42abc", 10, StrintParseNoError, 42, 5}, Int32Case{"0", 0, StrintParseNoError, 0, 1},
                    Int32Case{"017", 0, StrintParseNoError, 15, 3}, Int32Case{"019", 0, StrintParseNoError, 1, 2},
                    Int32Case{"0b101", 0, StrintParseNoError, 5, 5}, Int32Case{"0X1F", 0, StrintParseNoError, 31, 4},
                    Int32Case{"0x", 0, StrintParseAbsentError, 0, 0},
                    Int32Case{"zZ", 36, StrintParseNoError, 35 * 36 + 35, 2},
                    Int32Case{"ff", 10, StrintParseAbsentError, 0, 0},
                    Int32Case{"-10", 16, StrintParseNoError, -16, 3}));

TEST(StrintUint32, SignLimitsAndRange) {
    uint32_t value = 0;
    // The unsigned parser rejects a minus sign, but "+7" is accepted.
    EXPECT_EQ(strint_to_uint32("-5", nullptr, &value, 10), StrintParseSignError);
    EXPECT_EQ(strint_to_uint32("4294967295", nullptr, &value, 10), StrintParseNoError);
    EXPECT_EQ(value, 4294967295U);
    EXPECT_EQ(strint_to_uint32("4294967296", nullptr, &value, 10), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint32("0xFFFFFFFF", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, 0xFFFFFFFFU);
    EXPECT_EQ(strint_to_uint32("+7", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, 7U);
}
