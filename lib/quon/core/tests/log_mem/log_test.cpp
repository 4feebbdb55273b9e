/*
 * Tests the core log: how a formatted line is split into writes, the colour and letter per level,
 * level filtering and level names, handler registration and call order, unpadded number output,
 * whole lines under concurrent writers, and output before initialisation. Each LogTest test
 * initialises the log and registers a LogCapture handler in SetUp. It then reads what that handler
 * received through its writes list or joined text, and TearDown unregisters the handler. The death
 * test runs in a child process and checks the child's stderr instead.
 */
#include "log_capture.h"

#include <core/kernel.h>
#include <core/log.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

// Each test starts with the capture registered, so it sees only the output of that test's own
// calls.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        quon_log_init();
        // ASSERT here aborts the test if registration fails, since every check below reads the
        // capture.
        ASSERT_TRUE(quon_log_add_handler(capture.handler()));
    }
    // Removing the handler keeps later tests from writing into a capture object that has already
    // been destroyed.
    void TearDown() override { quon_log_remove_handler(capture.handler()); }

    LogCapture capture;
};

TEST_F(LogTest, LineIsHeaderMessageAndLineEndAsThreeWrites) {
    // The tick in the header must fall between these two readings, which brackets the moment the
    // line was stamped.
    const uint32_t before = quon_get_tick();
    quon_log_print_format(QuonLogLevelInfo, "Loader", "Starting %s", "kivo");
    const uint32_t after = quon_get_tick();

    // One formatted line reaches a handler as exactly three calls: the header, the expanded
    // message, then the line end.
    ASSERT_EQ(capture.writes.size(), 3U);
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(capture.writes[0], match, std::regex("^([0-9]+) \033\\[0;32m\\[I\\]\\[Loader\\] \033\\[0m$")))
        << capture.writes[0];
    // match[1] is the decimal tick that starts the header, before the space and the colour escape.
    const unsigned long tick = std::stoul(match[1]);
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after);
    EXPECT_EQ(capture.writes[1], "Starting kivo");
    EXPECT_EQ(capture.writes[2], "\r\n");
}

// One row per level, giving the colour escape and the bracketed letter the header must end with.
struct LevelStyleCase {
    QuonLogLevel level;
    const char* colour_and_letter;
};

class LogLevelStyleTest : public LogTest, public ::testing::WithParamInterface<LevelStyleCase> {};

TEST_P(LogLevelStyleTest, HeaderCarriesColourAndLetter) {
    // Trace is the most permissive level, so the line at every level in the table passes the
    // filter and produces a header.
    quon_log_set_level(QuonLogLevelTrace);
    quon_log_print_format(GetParam().level, "Tag", "x");
    ASSERT_EQ(capture.writes.size(), 3U);
    const std::string& header = capture.writes[0];
    // For example, Info gives " \033[0;32m[I][Tag] \033[0m", and the tick before it is not
    // compared.
    const std::string expected = std::string(" ") + GetParam().colour_and_letter + "[Tag] \033[0m";
    ASSERT_GE(header.size(), expected.size());
    EXPECT_EQ(header.substr(header.size() - expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Levels, LogLevelStyleTest,
                         ::testing::Values(LevelStyleCase{QuonLogLevelError, "\033[0;31m[E]"},
                                           LevelStyleCase{QuonLogLevelWarn, "\033[0;33m[W]"},
                                           LevelStyleCase{QuonLogLevelInfo, "\033[0;32m[I]"},
                                           LevelStyleCase{QuonLogLevelDebug, "\033[0;34m[D]"},
                                           LevelStyleCase{QuonLogLevelTrace, "\033[0;35m[T]"},
                                           LevelStyleCase{QuonLogLevelNone, "\033[0m[ ]"}));

// With the numbering checked in TableIsExactAndCaseSensitive (none 1, error 2, info 4, debug 5,
// trace 6), a line prints when its level is no higher than the current one.
struct FilterCase {
    QuonLogLevel current;
    QuonLogLevel line;
    bool printed;
};

class LogFilterTest : public LogTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(LogFilterTest, LinesAboveTheLevelProduceNoOutput) {
    quon_log_set_level(GetParam().current);
    quon_log_print_format(GetParam().line, "Filter", "line");
    EXPECT_EQ(capture.writes.size(), GetParam().printed ? 3U : 0U);
}

// Info against Debug is 4 against 5, so the line is dropped. None (1) drops even Error (2).
// Default behaves as Info, so Debug is dropped.
INSTANTIATE_TEST_SUITE_P(Levels, LogFilterTest,
                         ::testing::Values(FilterCase{QuonLogLevelInfo, QuonLogLevelDebug, false},
                                           FilterCase{QuonLogLevelInfo, QuonLogLevelError, true},
                                           FilterCase{QuonLogLevelInfo, QuonLogLevelInfo, true},
                                           FilterCase{QuonLogLevelNone, QuonLogLevelError, false},
                                           FilterCase{QuonLogLevelDefault, QuonLogLevelDebug, false},
                                           FilterCase{QuonLogLevelTrace, QuonLogLevelTrace, true}));

// Default is not kept as a level of its own: setting it replaces the earlier Debug with Info.
TEST_F(LogTest, DefaultLevelIsStoredAsInfo) {
    quon_log_set_level(QuonLogLevelDebug);
    quon_log_set_level(QuonLogLevelDefault);
    EXPECT_EQ(quon_log_get_level(), QuonLogLevelInfo);
}

TEST(LogLevelNames, TableIsExactAndCaseSensitive) {
    const char* names[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
    // The loop relies on the enum values running 0 to 6 in the same order as the names array.
    for(int level = 0; level <= 6; level++) {
        const char* name = nullptr;
        ASSERT_TRUE(quon_log_level_to_string(QuonLogLevel(level), &name));
        EXPECT_STREQ(name, names[level]);
        QuonLogLevel parsed = QuonLogLevelNone;
        ASSERT_TRUE(quon_log_level_from_string(names[level], &parsed));
        EXPECT_EQ(parsed, level);
    }
    // Failed parses must leave the output untouched, which the Trace sentinel checked below shows.
    QuonLogLevel parsed = QuonLogLevelTrace;
    EXPECT_FALSE(quon_log_level_from_string("Info", &parsed));
    EXPECT_FALSE(quon_log_level_from_string("information", &parsed));
    EXPECT_EQ(parsed, QuonLogLevelTrace);
    const char* name = nullptr;
    // 7 is one past the last level, so it has no name.
    EXPECT_FALSE(quon_log_level_to_string(QuonLogLevel(7), &name));
}

TEST_F(LogTest, SameHandlerIsAddedOnceAndRemovedOnce) {
    // The handler was already added in SetUp, so this returns false. The single "ab" below shows
    // it is still called only once.
    EXPECT_FALSE(quon_log_add_handler(capture.handler()));
    quon_log_puts("ab");
    EXPECT_EQ(capture.joined(), "ab");

    LogCapture other;
    ASSERT_TRUE(quon_log_add_handler({LogCapture::callback, &other}));
    EXPECT_TRUE(quon_log_remove_handler({LogCapture::callback, &other}));
    // The second removal finds nothing left to remove.
    EXPECT_FALSE(quon_log_remove_handler({LogCapture::callback, &other}));
    quon_log_puts("c");
    // A removed handler receives nothing from later writes.
    EXPECT_TRUE(other.writes.empty());
}

TEST_F(LogTest, NewestHandlerIsCalledFirst) {
    std::vector<int> order;
    // The lambda captures nothing, so it converts to a plain callback. Its context pairs the
    // shared order vector with this handler's id.
    auto record = [](const uint8_t*, size_t, void* context) {
        auto* pair = static_cast<std::pair<std::vector<int>*, int>*>(context);
        pair->first->push_back(pair->second);
    };
    std::pair<std::vector<int>*, int> first{&order, 1}, second{&order, 2};
    // Only the two recording handlers remain registered for the write below.
    quon_log_remove_handler(capture.handler());
    ASSERT_TRUE(quon_log_add_handler({record, &first}));
    ASSERT_TRUE(quon_log_add_handler({record, &second}));
    quon_log_puts("x");
    // The handler added last (id 2) ran before the first one.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    // Both handlers point at stack objects in this test, so they are removed before those objects
    // go out of scope.
    quon_log_remove_handler({record, &first});
    quon_log_remove_handler({record, &second});
}

// Hex output is lowercase with no prefix and no leading zeros. Zero prints as "0", and the largest
// 32-bit value prints all ten digits.
TEST_F(LogTest, NumbersArePrintedWithoutPadding) {
    quon_log_puthex32(0x1F);
    quon_log_puts("|");
    quon_log_puthex32(0);
    quon_log_puts("|");
    quon_log_puthex32(0xDEADBEEF);
    quon_log_puts("|");
    quon_log_putu32(4096);
    quon_log_puts("|");
    quon_log_putu32(4294967295U);
    EXPECT_EQ(capture.joined(), "1f|0|deadbeef|4096|4294967295");
}

TEST_F(LogTest, LinesFromSeveralThreadsNeverInterleave) {
    // Once the scheduler runs, writers wait for the log instead of dropping their line.
    if(!quon_kernel_is_running()) quon_kernel_start();
    // 4 threads by 200 lines gives 800 lines that must all arrive intact.
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for(int i = 0; i < kLines; i++) quon_log_print_format(QuonLogLevelError, "Mt", "thread %d line %d", t, i);
        });
    }
    for(auto& thread : threads) thread.join();

    const std::string all = capture.joined();
    // One match covers a whole line: header, message and the CRLF ending.
    const std::regex line("[0-9]+ \033\\[0;31m\\[E\\]\\[Mt\\] \033\\[0m"
                          "thread ([0-9]) line ([0-9]+)\r\n");
    std::vector<int> next(kThreads, 0);
    size_t count = 0;
    auto begin = std::sregex_iterator(all.begin(), all.end(), line);
    size_t covered = 0;
    for(auto it = begin; it != std::sregex_iterator(); ++it) {
        // Each match must start exactly where the previous one ended, so any stray or split bytes
        // between lines fail here.
        ASSERT_EQ(size_t(it->position()), covered) << "garbage before line " << count;
        covered += it->length();
        const int t = std::stoi((*it)[1]);
        // The lines of one thread must appear in the order that thread wrote them, 0 to 199.
        EXPECT_EQ(std::stoi((*it)[2]), next[t]++);
        count++;
    }
    // Together with the position check, this leaves no unmatched text after the last line.
    EXPECT_EQ(covered, all.size());
    EXPECT_EQ(count, size_t(kThreads * kLines));
}

} // namespace

namespace {

// Runs in a fresh child process, where the log has not been initialised yet.
TEST(LogBeforeInit, FormattedLinesAreDroppedUntilTheLogExists) {
    // With the threadsafe style the child starts the test binary afresh instead of forking the
    // parent's state. The block flushes stderr before _exit, which skips stdio cleanup, and the
    // pattern then requires "raw", no Early line, and the Late line exactly once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            quon_log_add_handler({log_to_stderr, nullptr});
            quon_log_print_format(QuonLogLevelError, "Early", "lost");
            quon_log_puts("raw");
            quon_log_init();
            quon_log_add_handler({log_to_stderr, nullptr});
            quon_log_print_format(QuonLogLevelError, "Late", "kept");
            fflush(stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^raw[0-9]+ [^ ]*\\[E\\]\\[Late\\] [^ ]*kept\r\n$");
}

} // namespace
