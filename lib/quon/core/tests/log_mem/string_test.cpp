/*
 * Tests QuonString operations through a table of cases, each an input, an operation, and the
 * expected text and return value. It also runs a direct test of comparison, affixes, hashing and
 * move, and a table of death tests for positions past the end. Every table case allocates its
 * string from the input, runs the operation, checks text, size and result, then frees the string.
 * Fatal cases run the operation in a child process and expect exit code 99 with a check-failure
 * message.
 */
#include "log_capture.h"

#include <core/string.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Value the search and replace calls return when nothing matches.
constexpr size_t kNotFound = QUON_STRING_FAILURE;

// name becomes the generated test's suffix through the lambda closing the instantiation, so each
// must be unique and made only of letters, digits and underscores.
struct StringCase {
    const char* name;
    const char* input;
    // A std::function lets a case use either a lambda or a plain function such as
    // quon_string_utf8_length.
    std::function<size_t(QuonString*)> operation;
    const char* expected_text;
    size_t expected_result;
};

class StringCaseTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringCaseTest, OperationGivesTextAndResult) {
    QuonString* string = quon_string_alloc_set_str(GetParam().input);
    const size_t result = GetParam().operation(string);
    EXPECT_STREQ(quon_string_get_cstr(string), GetParam().expected_text);
    // Comparing the size with strlen of the expected text checks that the stored length stays in
    // step with the text. For example, "abab7" must report 5.
    EXPECT_EQ(quon_string_size(string), strlen(GetParam().expected_text));
    // For searches this is an index or kNotFound. cat_printf returns the 3 characters it appended,
    // while printf returns 5, the new length of "[xyz]".
    EXPECT_EQ(result, GetParam().expected_result);
    quon_string_free(string);
}

// Lets the empty-input case check only that "" gives an empty string of size 0.
size_t none(QuonString*) {
    return 0;
}

// Search starts are inclusive: '.' from 2 in "a.b.c" is found at 3, and a start equal to the size
// gives kNotFound rather than failing. search_rchar with start 0 finds the last '/' (3), but with
// start 2 it misses the '/' at 1. For UTF-8 length, the lead bytes C3, E2 and F0 begin 2-, 3- and
// 4-byte sequences, so with 'a' there are 4 characters. In the truncated input, each leftover byte
// counts alone, giving 2 + 2 = 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringCaseTest,
    ::testing::Values(
        StringCase{"search_char_missing", "hello", [](QuonString* s) { return quon_string_search_char(s, 'z', 0); },
                   "hello", kNotFound},
        StringCase{"search_char_from_start", "a.b.c", [](QuonString* s) { return quon_string_search_char(s, '.', 2); },
                   "a.b.c", 3},
        StringCase{"search_char_at_end", "abc", [](QuonString* s) { return quon_string_search_char(s, 'a', 3); }, "abc",
                   kNotFound},
        StringCase{"search_rchar", "a/b/c", [](QuonString* s) { return quon_string_search_rchar(s, '/', 0); }, "a/b/c",
                   3},
        StringCase{"search_rchar_before_start", "a/bc",
                   [](QuonString* s) { return quon_string_search_rchar(s, '/', 2); }, "a/bc", kNotFound},
        StringCase{"search_str", "hello world", [](QuonString* s) { return quon_string_search_str(s, "world", 0); },
                   "hello world", 6},
        StringCase{"search_str_after", "hello world",
                   [](QuonString* s) { return quon_string_search_str(s, "world", 7); }, "hello world", kNotFound},
        StringCase{"utf8_length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", quon_string_utf8_length,
                   "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4},
        StringCase{"utf8_length_truncated", "ab\xE2\x82", quon_string_utf8_length, "ab\xE2\x82", 4},
        StringCase{"replace_str", "a-b-c", [](QuonString* s) { return quon_string_replace_str(s, "-", "+=", 2); },
                   "a-b+=c", 3},
        StringCase{"replace_str_missing", "abc", [](QuonString* s) { return quon_string_replace_str(s, "x", "y", 0); },
                   "abc", kNotFound},
        StringCase{"replace_at", "abcdef",
                   [](QuonString* s) {
                       // Replaces the 2 characters from index 1 ("bc") with a longer text, so the
                       // string grows.
                       quon_string_replace_at(s, 1, 2, "XYZ");
                       return size_t(0);
                   },
                   "aXYZdef", 0},
        StringCase{"replace_at_clipped", "abcdef",
                   [](QuonString* s) {
                       // A length running past the end is clipped, so only "ef" is replaced.
                       quon_string_replace_at(s, 4, 99, "!");
                       return size_t(0);
                   },
                   "abcd!", 0},
        StringCase{"trim", " \t xx x\t ",
                   [](QuonString* s) {
                       // Characters in the set are removed from both ends only, and the inner
                       // space stays.
                       quon_string_trim(s, " \t");
                       return size_t(0);
                   },
                   "xx x", 0},
        StringCase{"trim_everything", "    ",
                   [](QuonString* s) {
                       // A string made only of set characters trims to empty.
                       quon_string_trim(s, " ");
                       return size_t(0);
                   },
                   "", 0},
        StringCase{"mid", "abcdef",
                   [](QuonString* s) {
                       // Keeps 3 characters starting at index 2.
                       quon_string_mid(s, 2, 3);
                       return size_t(0);
                   },
                   "cde", 0},
        StringCase{"mid_clipped", "abcdef",
                   [](QuonString* s) {
                       // The count is clipped to the 2 characters left after index 4.
                       quon_string_mid(s, 4, 10);
                       return size_t(0);
                   },
                   "ef", 0},
        StringCase{"left", "abcdef",
                   [](QuonString* s) {
                       // Keeps the first 2 characters.
                       quon_string_left(s, 2);
                       return size_t(0);
                   },
                   "ab", 0},
        StringCase{"right", "abcdef",
                   [](QuonString* s) {
                       // Drops the first 2 characters and keeps the rest. It does not keep the
                       // last two.
                       quon_string_right(s, 2);
                       return size_t(0);
                   },
                   "cdef", 0},
        StringCase{"right_everything", "ab",
                   [](QuonString* s) {
                       // Dropping more characters than exist leaves an empty string rather than
                       // failing.
                       quon_string_right(s, 5);
                       return size_t(0);
                   },
                   "", 0},
        StringCase{"cat_printf_of_itself", "ab",
                   [](QuonString* s) { return size_t(quon_string_cat_printf(s, "%s%d", quon_string_get_cstr(s), 7)); },
                   "abab7", 3},
        StringCase{"printf_of_itself", "xyz",
                   [](QuonString* s) { return size_t(quon_string_printf(s, "[%s]", quon_string_get_cstr(s))); },
                   "[xyz]", 5},
        StringCase{"push_back_grows", "0123456789abcde",
                   [](QuonString* s) {
                       // Takes the 15-character text to 17 characters, and the whole text must
                       // survive the growth.
                       quon_string_push_back(s, 'f');
                       quon_string_push_back(s, 'g');
                       return size_t(0);
                   },
                   "0123456789abcdefg", 0},
        StringCase{"set_n", "ignored",
                   [](QuonString* s) {
                       QuonString* source = quon_string_alloc_set_str("0123456789");
                       // Copies from index 7 of the source. The count of 10 is clipped to the 3
                       // characters left, and the old "ignored" text is replaced.
                       quon_string_set_n(s, source, 7, 10);
                       quon_string_free(source);
                       return size_t(0);
                   },
                   "789", 0},
        StringCase{"reset", "abc",
                   [](QuonString* s) {
                       // After reset the string is empty, so the result is 1.
                       quon_string_reset(s);
                       return size_t(quon_string_empty(s));
                   },
                   "", 1},
        StringCase{"unchanged", "", none, "", 0}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return std::string(info.param.name); });

// A proper prefix compares as smaller. start_with and end_with fail when the affix is longer than
// the string.
TEST(String, CompareAndAffixes) {
    QuonString* ab = quon_string_alloc_set_str("ab");
    QuonString* abc = quon_string_alloc_printf("%s%c", "ab", 'c');
    EXPECT_LT(quon_string_cmp(ab, abc), 0);
    EXPECT_GT(quon_string_cmp(abc, ab), 0);
    EXPECT_EQ(quon_string_cmp_str(abc, "abc"), 0);
    EXPECT_TRUE(quon_string_start_with(abc, ab));
    EXPECT_FALSE(quon_string_start_with(ab, abc));
    EXPECT_TRUE(quon_string_end_with_str(abc, "bc"));
    EXPECT_FALSE(quon_string_end_with_str(ab, "xab"));
    EXPECT_FALSE(quon_string_equal(ab, abc));
    quon_string_cat_str(ab, "c");
    // Once the texts match, equality and hash agree even though the strings were built
    // differently.
    EXPECT_TRUE(quon_string_equal(ab, abc));
    EXPECT_EQ(quon_string_hash(ab), quon_string_hash(abc));

    QuonString* copy = quon_string_alloc_set(abc);
    quon_string_push_back(copy, 'd');
    // Appending one character changes the hash here, which the test relies on to tell copy from
    // abc.
    EXPECT_NE(quon_string_hash(copy), quon_string_hash(abc));
    quon_string_move(ab, copy); // copy is freed by the move
    EXPECT_TRUE(quon_string_equal_str(ab, "abcd"));
    EXPECT_EQ(quon_string_get_char(ab, 3), 'd');
    // Only these two are freed, since copy no longer exists after the move.
    quon_string_free(ab);
    quon_string_free(abc);
}

struct FatalCase {
    const char* name;
    std::function<void(QuonString*)> operation;
};

class StringFatalTest : public ::testing::TestWithParam<FatalCase> {};

// Each operation is given position 4 in the 3-character "abc". get_char fails already at 3,
// because no character sits at the size position.
TEST_P(StringFatalTest, StartBeyondSizeIsACheckFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QuonString* string = quon_string_alloc_set_str("abc");
    // The message is matched in the child's stderr, so the log set-up call runs before the
    // operation inside the same statement.
    EXPECT_EXIT((log_init_to_stderr(), GetParam().operation(string)), ::testing::ExitedWithCode(99),
                "quon_check failed");
    // Freed in the parent, which never ran the operation.
    quon_string_free(string);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringFatalTest,
    ::testing::Values(FatalCase{"search_char", [](QuonString* s) { quon_string_search_char(s, 'a', 4); }},
                      FatalCase{"search_rchar", [](QuonString* s) { quon_string_search_rchar(s, 'a', 4); }},
                      FatalCase{"search_str", [](QuonString* s) { quon_string_search_str(s, "a", 4); }},
                      FatalCase{"replace_str", [](QuonString* s) { quon_string_replace_str(s, "a", "b", 4); }},
                      FatalCase{"replace_at", [](QuonString* s) { quon_string_replace_at(s, 4, 0, "x"); }},
                      FatalCase{"mid", [](QuonString* s) { quon_string_mid(s, 4, 1); }},
                      FatalCase{"get_char", [](QuonString* s) { quon_string_get_char(s, 3); }}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

} // namespace
