/*
 * Death tests for the crash report. Each test body sets up a log to stderr inside the child
 * process, then crashes through quon_check, quon_crash, quon_assert, or from inside an interrupt.
 * The output is matched against a regular expression. The report names its source in brackets: a
 * thread name, main, or "ISR " plus the interrupt name. It then prints register lines, a stack
 * watermark (not printed for interrupts), heap figures, the installed handler's output or a
 * default line, and the halt message. The last two tests cover crashes that happen while the log
 * is busy.
 */
#include "log_capture.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/port/quon_port.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

class CrashTest : public ::testing::Test {
protected:
    // The crash report comes from threads, so the child process is started afresh.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The check always fails, so the body never reaches its return.
int32_t failing_check(void*) {
    quon_check(1 + 1 == 3);
    return 0;
}

// The thread runtime and kernel must be started before the "Gui" thread is created. The join keeps
// the child process alive until the crash ends it.
void crash_in_gui_thread() {
    log_init_to_stderr();
    quon_thread_init();
    quon_kernel_start();
    QuonThread* thread = quon_thread_alloc_ex("Gui", 4096, failing_check, nullptr);
    quon_thread_start(thread);
    quon_thread_join(thread);
}

// The bracket after CRASH carries the thread's name, "Gui", and the trailing "$" allows nothing
// after the closing colour reset.
TEST_F(CrashTest, CheckFailureInNamedThreadPrintsTheFullReport) {
    EXPECT_EXIT(crash_in_gui_thread(), ::testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
                "\r\n\033\\[0;31m\\[CRASH\\]\\[Gui\\] quon_check failed"
                "\r\n\tr0 : [0-9a-f]+"
                "\r\n\tr1 : [0-9a-f]+.*"
                "\r\n\tr11 : [0-9a-f]+"
                "\r\n\tlr : [0-9a-f]+"
                "\r\n\tstack watermark: [0-9]+"
                "\r\n\t     heap total: [0-9]+"
                "\r\n\t      heap free: [0-9]+"
                "\r\n\t heap watermark: [0-9]+\r\n\n"
                "No additional crash handler defined.\r\n"
                "\r\nSystem halted. Connect debugger for more info\r\n"
                "\033\\[0m\r\n$");
}

// With a null message the report says "Fatal Error", and outside any runtime thread the source is
// named main.
TEST_F(CrashTest, NullMessageOutsideThreadsIsFatalErrorFromMain) {
    EXPECT_EXIT(
        {
            log_init_to_stderr();
            quon_crash(nullptr);
        },
        ::testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "\\[CRASH\\]\\[main\\] Fatal Error\r\n\tr0 : ");
}

// The installed handler's output takes the place of "No additional crash handler defined." and
// comes just before the halt line.
TEST_F(CrashTest, AssertAndInstalledHandler) {
    EXPECT_EXIT(
        {
            log_init_to_stderr();
            quon_crash_set_handler([] { quon_log_puts("board state dumped\r\n"); });
            quon_assert(false);
        },
        ::testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
        "\\[main\\] quon_assert failed.*\r\n\n"
        "board state dumped\r\n"
        "\r\nSystem halted");
}

// The pattern "[^w]*" between r0 and lr forbids any "w", so no "stack watermark" line may appear
// for an interrupt.
TEST_F(CrashTest, CrashInInterruptNamesTheInterruptAndSkipsTheStack) {
    EXPECT_EXIT(
        {
            log_init_to_stderr();
            quon_port_isr_run_named([](void*) { quon_crash("dma overrun"); }, nullptr, "Dma1Ch2", 27);
        },
        ::testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
        "\\[CRASH\\]\\[ISR Dma1Ch2\\] dma overrun\r\n\tr0 : [^w]*\tlr : [0-9a-f]+\r\n\t     heap total");
}

// Set by the slow output once a flood line has begun.
std::atomic<bool> g_line_in_progress{false};

int32_t log_lines_for_ever(void*) {
    for(int i = 0;; i++) quon_log_print_format(QuonLogLevelError, "Flood", "flood line %d", i);
}

void crash_while_another_thread_is_mid_line() {
    log_init_to_stderr();
    quon_thread_init();
    quon_kernel_start();
    // An output that takes its time over each message: the flood thread holds the log in the
    // middle of a line while it runs.
    quon_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                              // Only flood messages are delayed, by 20 ms each, which keeps the
                              // log held mid-line for that long.
                              if(size > 5 && memcmp(data, "flood", 5) == 0) {
                                  g_line_in_progress = true;
                                  quon_delay_ms(20);
                              }
                          },
                          nullptr});
    quon_thread_start(quon_thread_alloc_ex("Flood", 4096, log_lines_for_ever, nullptr));
    while(!g_line_in_progress) quon_delay_ms(1);
    quon_crash("stop");
}

TEST_F(CrashTest, ReportWaitsForALineInProgressAndNothingElseIsLoggedAfterIt) {
    // Exactly one flood line is expected to finish before the report. "{12}" expects the register
    // lines r0 to r11, and "$" proves no flood line follows the report.
    EXPECT_EXIT(crash_while_another_thread_is_mid_line(), ::testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS),
                "flood line [0-9]+\r\n"
                "\r\n\033\\[0;31m\\[CRASH\\]\\[main\\] stop"
                "(\r\n\tr[0-9]+ : [0-9a-f]+){12}"
                "\r\n\tlr : [0-9a-f]+"
                "\r\n\tstack watermark: [0-9]+"
                "\r\n\t     heap total: [0-9]+"
                "\r\n\t      heap free: [0-9]+"
                "\r\n\t heap watermark: [0-9]+\r\n\n"
                "No additional crash handler defined.\r\n"
                "\r\nSystem halted. Connect debugger for more info\r\n"
                "\033\\[0m\r\n$");
}

// "^$" requires stderr to be entirely empty, so neither the message nor the report reaches the
// stderr output that was added first.
TEST_F(CrashTest, CrashWhileAnotherThreadHoldsTheLogPrintsNothing) {
    // A handler that crashes mid-line: the log mutex is held, so the report is dropped.
    EXPECT_EXIT(
        {
            quon_log_init();
            quon_kernel_start();
            quon_log_add_handler({log_to_stderr, nullptr});
            quon_log_add_handler({[](const uint8_t*, size_t, void*) { quon_crash("inside handler"); }, nullptr});
            quon_log_print_format(QuonLogLevelError, "Tag", "line");
        },
        ::testing::ExitedWithCode(QUON_PORT_CRASH_EXIT_STATUS), "^$");
}

} // namespace
