// The texts a variable item's editor shows.
#include <modules/var_item_value.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Texts for the selector cases; the value is an index into them.
const char* const kChoices[] = {"Low", "Mid", "High"};

// One format, the value given to it and the exact text it must produce.
struct TextCase {
    VarItemValueFormat format;
    int32_t value;
    const char* text;
};

TEST(VarItemValue, Texts) {
    // Timebox minutes read "N m" under an hour, "N h" on whole hours and "h:mm" otherwise, so 605
    // gives "10:05"; an empty suffix adds nothing, while "x" adds " x".
    const TextCase cases[] = {
        {{VarItemTypeTimebox, 5, 600, 0, nullptr, nullptr, 0}, 45, "45 m"},
        {{VarItemTypeTimebox, 5, 600, 0, nullptr, nullptr, 0}, 90, "1:30"},
        {{VarItemTypeTimebox, 5, 600, 0, nullptr, nullptr, 0}, 120, "2 h"},
        {{VarItemTypeTimebox, 5, 600, 0, nullptr, nullptr, 0}, 60, "1 h"},
        {{VarItemTypeTimebox, 5, 600, 0, nullptr, nullptr, 0}, 59, "59 m"},
        {{VarItemTypeTimebox, 5, 600, 0, nullptr, nullptr, 0}, 605, "10:05"},
        {{VarItemTypeSpinbox, -10, 10, 0, nullptr, nullptr, 0}, -3, "-3"},
        {{VarItemTypeSpinbox, 0, 10, 0, "", nullptr, 0}, 7, "7"},
        {{VarItemTypeSpinbox, 0, 10, 0, "x", nullptr, 0}, 7, "7 x"},
        {{VarItemTypeSelector, 0, 2, 0, nullptr, kChoices, 3}, 1, "Mid"},
        {{VarItemTypeSelector, 0, 2, 0, "dB", kChoices, 3}, 2, "High dB"},
        {{VarItemTypeSwitch, 0, 1, 0, nullptr, nullptr, 0}, 1, "On"},
        {{VarItemTypeSwitch, 0, 1, 0, nullptr, nullptr, 0}, 0, "Off"},
        // "∞" at the ends the flags name, the value text elsewhere.
        {{VarItemTypeSelector, 0, 2, VAR_ITEM_FLAG_INFINITE_AT_MAX, nullptr, kChoices, 3}, 2, "∞"},
        {{VarItemTypeSelector, 0, 2, VAR_ITEM_FLAG_INFINITE_AT_MAX, nullptr, kChoices, 3}, 0, "Low"},
        {{VarItemTypeTimebox, 0, 120, VAR_ITEM_FLAG_INFINITE_AT_MIN, nullptr, nullptr, 0}, 0, "∞"},
        {{VarItemTypeTimebox, 0, 120, VAR_ITEM_FLAG_INFINITE_AT_MIN, nullptr, nullptr, 0}, 120, "2 h"},
        {{VarItemTypeSpinbox, 1, 9, 3, "s", nullptr, 0}, 9, "∞"},
    };
    // One string is reused for every case; the exact-match checks show that each call replaces its
    // contents rather than appending to them.
    QuonString* text = quon_string_alloc();
    for(const TextCase& c : cases) {
        var_item_value_format(&c.format, c.value, text);
        EXPECT_STREQ(quon_string_get_cstr(text), c.text) << "type " << c.format.type << " value " << c.value;
    }
    quon_string_free(text);
}

// The arrow characters depend only on the font name passed in.
TEST(VarItemValue, ArrowsFollowTheNormalFont) {
    const char* left;
    const char* right;
    var_item_value_arrows("tiny5_8", &left, &right);
    EXPECT_STREQ(left, "◃");
    EXPECT_STREQ(right, "▹");
    var_item_value_arrows("cubic_12", &left, &right);
    EXPECT_STREQ(left, "<");
    EXPECT_STREQ(right, ">");
}

} // namespace
