// Registry rules, argument helpers and the ANSI key parser.

#include <cli/cli.h>
#include <cli_ansi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// noop and other have distinct addresses, so a replaced callback can be told apart.
void noop(PipeSide*, QuonString*, void*) {}
void other(PipeSide*, QuonString*, void*) {}

// Looks a name up through a temporary QuonString, which is freed before returning. out defaults to
// null when only presence is checked.
bool has(CliRegistry* registry, const char* name, CliRegistryCommand* out = nullptr) {
    QuonString* key = quon_string_alloc_set_str(name);
    const bool found = cli_registry_get_command(registry, key, out);
    quon_string_free(key);
    return found;
}

TEST(CliRegistry, AddReplaceAndDeleteWithNormalisedNames) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "my_cmd", CliCommandFlagDefault, noop, nullptr);
    CliRegistryCommand command;
    ASSERT_TRUE(has(registry, "my_cmd", &command));
    // Without an explicit depth, a command gets 4096.
    EXPECT_EQ(command.stack_depth, 4096u);
    EXPECT_EQ(command.execute_callback, &noop);

    int context = 0;
    // Adding an existing name replaces its callback, context, stack depth and flags, as the lookup
    // below shows.
    cli_registry_add_command_ex(registry, "my_cmd", CliCommandFlagParallelSafe, other, &context, 2048);
    ASSERT_TRUE(has(registry, "my_cmd", &command));
    EXPECT_EQ(command.execute_callback, &other);
    EXPECT_EQ(command.context, &context);
    EXPECT_EQ(command.stack_depth, 2048u);
    EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);

    // Deleting with surrounding blanks and an inner space still removes "my_cmd". The name is
    // trimmed and the space is matched as '_'.
    cli_registry_delete_command(registry, " \tmy cmd\r\n");
    EXPECT_FALSE(has(registry, "my_cmd"));
    // Deleting a name that was never added is not fatal.
    cli_registry_delete_command(registry, "never_added");
    cli_registry_free(registry);
}

TEST(CliRegistryDeathTest, MisuseIsFatal) {
    // The threadsafe style re-runs the test binary for each death statement, so the process that
    // dies is not the one running the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CliRegistry* registry = cli_registry_alloc();
    // Each call ends the process: a name with an inner space, a null callback, and UseShellThread
    // combined with DontAttachStdio.
    EXPECT_DEATH(cli_registry_add_command(registry, "two words", CliCommandFlagDefault, noop, nullptr), "");
    EXPECT_DEATH(cli_registry_add_command(registry, "cmd", CliCommandFlagDefault, nullptr, nullptr), "");
    EXPECT_DEATH(cli_registry_add_command(
                     registry, "cmd", (CliCommandFlag)(CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio),
                     noop, nullptr),
                 "");
    cli_registry_free(registry);
}

struct ArgsCase {
    const char* name;
    const char* input;
    // Selects which of the three argument readers the case runs.
    enum { Plain, Int, Quoted } reader;
    bool ok;
    std::string word;
    std::string rest;
};

class CliArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(CliArgs, ReadsTheFirstWord) {
    const ArgsCase& c = GetParam();
    QuonString* args = quon_string_alloc_set_str(c.input);
    QuonString* word = quon_string_alloc();
    bool ok = false;
    if(c.reader == ArgsCase::Int) {
        // On success the int is printed into word, so all three readers are compared as text.
        int value = -999;
        ok = args_read_int_and_trim(args, &value);
        if(ok) quon_string_printf(word, "%d", value);
    } else if(c.reader == ArgsCase::Quoted) {
        ok = args_read_probably_quoted_string_and_trim(args, word);
    } else {
        ok = args_read_string_and_trim(args, word);
    }
    EXPECT_EQ(ok, c.ok);
    if(ok) {
        EXPECT_EQ(quon_string_get_cstr(word), c.word);
    }
    // The rest is checked even on failure. Every failing case expects args to keep the input
    // unchanged.
    EXPECT_EQ(quon_string_get_cstr(args), c.rest);
    quon_string_free(word);
    quon_string_free(args);
}

// "IntPrefixOfWord" reads 12 and drops the whole word "12ab". "IntOutOfRange" fails and keeps its
// input. A quoted reader fails without a closing quote, and reads plainly when there is no leading
// quote or only a lone quote.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliArgs,
    ::testing::Values(ArgsCase{"PlainWordAndTrimmedRest", "open  x \r\n", ArgsCase::Plain, true, "open", "x"},
                      ArgsCase{"PlainLastWord", "kill", ArgsCase::Plain, true, "kill", ""},
                      ArgsCase{"PlainEmpty", "", ArgsCase::Plain, false, "", ""},
                      ArgsCase{"PlainLeadingBlankIsEmptyWord", " x", ArgsCase::Plain, false, "", " x"},
                      ArgsCase{"IntWithRest", "250 more", ArgsCase::Int, true, "250", "more"},
                      ArgsCase{"IntNegative", "-5", ArgsCase::Int, true, "-5", ""},
                      ArgsCase{"IntPrefixOfWord", "12ab rest", ArgsCase::Int, true, "12", "rest"},
                      ArgsCase{"IntNotANumber", "abc 1", ArgsCase::Int, false, "", "abc 1"},
                      ArgsCase{"IntOutOfRange", "99999999999", ArgsCase::Int, false, "", "99999999999"},
                      ArgsCase{"QuotedWithBlanks", "\"Input Test\" arg", ArgsCase::Quoted, true, "Input Test", "arg"},
                      ArgsCase{"QuotedWithoutClosingQuote", "\"Input Test", ArgsCase::Quoted, false, "",
                               "\"Input Test"},
                      ArgsCase{"QuotedFallsBackToPlain", "Kivo x", ArgsCase::Quoted, true, "Kivo", "x"},
                      ArgsCase{"QuotedLoneQuoteIsPlain", "\"", ArgsCase::Quoted, true, "\"", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliArgs, FirstWordLength) {
    QuonString* args = quon_string_alloc_set_str("ab cd");
    // The length runs up to the first blank, or covers the whole string when there is none.
    EXPECT_EQ(args_get_first_word_length(args), 2u);
    quon_string_set_str(args, "abcd");
    EXPECT_EQ(args_get_first_word_length(args), 4u);
    quon_string_free(args);
}

struct AnsiCase {
    const char* name;
    std::string input;
    bool timeout_after;
    std::vector<CliKeyCombo> keys;
};

class CliAnsiParserTest : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(CliAnsiParserTest, YieldsKeys) {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    std::vector<CliKeyCombo> keys;
    // Feeds one byte at a time, and keeps a key only when the parser reports is_done.
    for(char c : GetParam().input) {
        CliAnsiParserResult result = cli_ansi_parser_feed(parser, c);
        if(result.is_done) keys.push_back(result.result);
    }
    // Stands for the quiet period after input. It completes a lone ESC as Esc and drops a partial
    // sequence without any key.
    if(GetParam().timeout_after) {
        CliAnsiParserResult result = cli_ansi_parser_feed_timeout(parser);
        if(result.is_done) keys.push_back(result.result);
    }
    // ASSERT stops the test on a count mismatch, so the loop below never indexes past either
    // vector.
    ASSERT_EQ(keys.size(), GetParam().keys.size());
    for(size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(keys[i].key, GetParam().keys[i].key) << i;
        EXPECT_EQ(keys[i].modifiers, GetParam().keys[i].modifiers) << i;
    }
    cli_ansi_parser_free(parser);
}

// In these cases "1;5" means Ctrl and "1;3" means Alt. ESC then a letter gives Alt+letter, and two
// ESCs give one Esc. An unexpected byte inside a sequence yields Unrecognized and is consumed, and
// the next byte is read fresh.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliAnsiParserTest,
    ::testing::Values(AnsiCase{"Plain", "a\r", false, {{CliModKeyNo, (CliKey)'a'}, {CliModKeyNo, CliKeyCR}}},
                      AnsiCase{"Arrows",
                               "\033[A\033[B\033[C\033[D",
                               false,
                               {{CliModKeyNo, CliKeyUp},
                                {CliModKeyNo, CliKeyDown},
                                {CliModKeyNo, CliKeyRight},
                                {CliModKeyNo, CliKeyLeft}}},
                      AnsiCase{"HomeEnd", "\033[H\033[F", false, {{CliModKeyNo, CliKeyHome}, {CliModKeyNo, CliKeyEnd}}},
                      AnsiCase{"CtrlLeft", "\033[1;5D", false, {{CliModKeyCtrl, CliKeyLeft}}},
                      AnsiCase{"AltRight", "\033[1;3C", false, {{CliModKeyAlt, CliKeyRight}}},
                      AnsiCase{"AltLetter", "\033x", false, {{CliModKeyAlt, (CliKey)'x'}}},
                      AnsiCase{"DoubleEscape", "\033\033", false, {{CliModKeyNo, CliKeyEsc}}},
                      AnsiCase{"LoneEscapeOnTimeout", "\033", true, {{CliModKeyNo, CliKeyEsc}}},
                      AnsiCase{"TimeoutResetsAPartialSequence", "\033[1", true, {}},
                      AnsiCase{"BrokenSequenceAfterOne",
                               "\033[1xq",
                               false,
                               {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, (CliKey)'q'}}},
                      AnsiCase{"UnknownLetter", "\033[Z", false, {{CliModKeyNo, CliKeyUnrecognized}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
