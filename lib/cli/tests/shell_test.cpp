// The shell as a terminal sees it: exact bytes for editing keys, history, completion, command
// execution and the ways a session ends.

#include "shell_session.h"

#include <core/thread.h>
#include <quon_test/runtime.h>

#include <atomic>
#include <memory>

QUON_TEST_RUNTIME();

namespace {

const std::string kPrompt = "\r\n>: ";
const std::string kStart = "MOTD" + kPrompt;

std::atomic<int> g_marks{0};
std::string g_mark_thread;

void cmd_echo(PipeSide*, QuonString* args, void*) {
    quon_printf("%s\r\n", quon_string_get_cstr(args));
}

void cmd_mark(PipeSide*, QuonString*, void*) {
    g_mark_thread = quon_thread_get_name(quon_thread_get_current_id());
    g_marks++;
}

void cmd_wait_for_ctrl_c(PipeSide* pipe, QuonString*, void*) {
    quon_printf("waiting\r\n");
    quon_thread_stdout_flush();
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) quon_delay_ms(5);
    quon_printf("stopped");
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry_ = cli_registry_alloc();
        cli_registry_add_command(registry_, "echo", CliCommandFlagDefault, cmd_echo, nullptr);
        cli_registry_add_command(registry_, "mark", CliCommandFlagDefault, cmd_mark, nullptr);
        cli_registry_add_command(registry_, "mark_in_shell", CliCommandFlagUseShellThread, cmd_mark, nullptr);
        cli_registry_add_command(registry_, "wait", CliCommandFlagDefault, cmd_wait_for_ctrl_c, nullptr);
        session_ = std::make_unique<ShellSession>(registry_);
        session_->expect(kStart);
        g_marks = 0;
    }

    void TearDown() override {
        session_.reset();
        cli_registry_free(registry_);
    }

    void run(const std::string& command) {
        session_->type(command + "\r");
        session_->read_like(command + "\r\n" + command.substr(5) + "\r\n" + kPrompt);
    }

    CliRegistry* registry_ = nullptr;
    std::unique_ptr<ShellSession> session_;
};

TEST_F(ShellTest, TypingAndRunningACommand) {
    session_->type("echo hi\r");
    session_->expect("echo hi\r\nhi\r\n" + kPrompt);
}

TEST_F(ShellTest, CommandsRunInTheirOwnThreadUnlessTheyAskForTheShells) {
    session_->type("mark\r");
    session_->expect("mark\r\n" + kPrompt);
    EXPECT_EQ(g_mark_thread, "mark");
    session_->type("mark_in_shell\r");
    session_->expect("mark_in_shell\r\n" + kPrompt);
    EXPECT_EQ(g_mark_thread, "CliShell");
    EXPECT_EQ(g_marks.load(), 2);
}

TEST_F(ShellTest, UnknownCommandPrintsTheRedMessage) {
    session_->type("  nope  arg\r");
    session_->expect("  nope  arg\r\n\033[31mcould not find command `nope`, try `help`\033[0m" + kPrompt);
}

TEST_F(ShellTest, EmptyLineJustPrintsThePrompt) {
    session_->type("   \r");
    session_->expect("   " + kPrompt);
}

TEST_F(ShellTest, CtrlCInsideACommandEndsItAndTheShellGoesOn) {
    session_->type("wait\r");
    session_->expect("wait\r\nwaiting\r\n");
    session_->type("\x03");
    session_->expect("stopped" + kPrompt);
    session_->type("echo ok\r");
    session_->expect("echo ok\r\nok\r\n" + kPrompt);
}

struct KeyCase {
    const char* name;
    std::string input;
    std::string output;
};

class ShellKeys : public ShellTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ShellKeys, WritesExactly) {
    session_->type(GetParam().input);
    session_->expect(GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    LineEditor, ShellKeys,
    ::testing::Values(
        KeyCase{"BackspaceAtColumnZeroRingsTheBell", "\x7f", "\a"},
        KeyCase{"CtrlHAtColumnZeroRingsTheBell", "\x08", "\a"},
        KeyCase{"BackspaceAtTheEnd", "ab\x7f", "ab\033[1D\033[0K"},
        KeyCase{"BackspaceInTheMiddle", "abc\033[D\x7f", "abc\033[1D\033[1Dc\033[0K\033[1D"},
        KeyCase{"InsertInTheMiddle", "ac\033[Db", "ac\033[1D\033[4hb\033[4l"},
        KeyCase{"LeftStopsAtColumnZero", "a\033[D\033[D", "a\033[1D"}, KeyCase{"RightStopsAtTheEnd", "a\033[C", "a"},
        KeyCase{"HomeAndEnd", "abc\033[H\033[F", "abc\033[4G\033[7G"},
        KeyCase{"CtrlWDeletesTheLastWord", "abc def\x17", "abc def\033[8G\033[0K\033[8G"},
        KeyCase{"CtrlWThenTypingKeepsTheBlank", "abc def\x17x\r",
                "abc def\033[8G\033[0K\033[8Gx\r\n"
                "\033[31mcould not find command `abc`, try `help`\033[0m" +
                    kPrompt},
        KeyCase{"CtrlWAtColumnZeroDoesNothing", "\x17", ""},
        KeyCase{"CtrlLeftInTheFirstWordGoesToZero", "abc\033[1;5D", "abc\033[4G"},
        KeyCase{"CtrlLeftStopsAtTheRunStart", "ab cd\033[1;5D", "ab cd\033[7G"},
        KeyCase{"CtrlLeftOverBlanks", "ab  \033[1;5D", "ab  \033[6G"},
        KeyCase{"CtrlRightFromHome", "abc def\033[H\033[1;5C", "abc def\033[4G\033[7G"},
        KeyCase{"CtrlRightAtTheEndDoesNothing", "abc\033[1;5C", "abc"}, KeyCase{"CtrlC", "ab\x03", "ab^C" + kPrompt},
        KeyCase{"CtrlCClearsTheLine", "ab\x03\r", "ab^C" + kPrompt + kPrompt},
        KeyCase{"CtrlL", "ab\x0c", "ab\033[2J\033[3J\033[1;1H>: ab\033[6G"},
        KeyCase{"AltLetterIsNotTyped", "\033x", ""},
        // UTF-8 text such as "\u00c1" (C3 81) carries bytes equal to the arrow and Home/End key
        // codes; bytes from 0x80 up are no keys, alone or after ESC.
        KeyCase{"BytesFrom0x80AreNeverKeys",
                "ab\xc3\x81\x82\x83\x84\x85\x86\xff\033\x81"
                "c",
                "abc"},
        KeyCase{"UnknownEscapeIsIgnored", "\033[Zq", "q"}, KeyCase{"HistoryEmptyUpDoesNothing", "\033[A", ""}),
    [](const auto& info) { return std::string(info.param.name); });

std::string pad(const std::string& name) {
    return name + std::string(30 - name.size(), ' ');
}

/// The completion list of an empty line, "echo" highlighted.
std::string full_list() {
    return "\n\r\033[7m" + pad("echo") + "\033[0m" + pad("mark") + pad("mark_in_shell") + "\r\n" + pad("wait") +
           pad("?") + pad("exit") + "\r\n" + pad("help") + "\033[0J\033[3A\033[4G";
}

TEST_F(ShellTest, LoneEscapeIsRecognisedAfterTheTimeout) {
    session_->type("\t"); // empty line: the full list is shown
    session_->expect(full_list());
    session_->type("\033");
    // The list closes only once 10 ms passed without a following character.
    session_->expect("\033[4G\033[0J\033[4G");
    session_->type("x");
    session_->expect("x");
}

TEST_F(ShellTest, CtrlDEndsTheSession) {
    session_->type("\x04");
    session_->expect("^D");
    session_->wait_for_end();
    EXPECT_EQ(pipe_state(session_->terminal()), PipeStateBroken);
}

TEST_F(ShellTest, ExitEndsTheSessionWithoutAPrompt) {
    session_->type("exit\r");
    session_->expect("exit\r\n");
    session_->wait_for_end();
    EXPECT_EQ(pipe_state(session_->terminal()), PipeStateBroken);
}

TEST_F(ShellTest, BrokenPipeEndsTheShellAfterBufferedInput) {
    session_->type("mark\rmark\r");
    session_->hang_up();
    EXPECT_EQ(g_marks.load(), 2);
}

TEST_F(ShellTest, ArbitraryBytesNeverBreakTheShell) {
    uint32_t state = 12345;
    for(int chunk = 0; chunk < 40; chunk++) {
        std::string bytes;
        while(bytes.size() < 64) {
            state = state * 1103515245u + 12345u;
            const char c = static_cast<char>(state >> 16);
            // Ctrl+D would end the session and Enter would run random commands.
            if(c != '\x04' && c != '\r') bytes.push_back(c);
        }
        session_->type(bytes);
        session_->read_like("");
    }
    session_->type("\x03");
    session_->read_like("^C" + kPrompt);
    session_->type("echo ok\r");
    session_->expect("echo ok\r\nok\r\n" + kPrompt);
}

TEST_F(ShellTest, TheLineStopsAtItsLongestWithTheBell) {
    const std::string head = "echo " + std::string(CLI_SHELL_LINE_MAX - 5, 'x');
    session_->type(head + "yyy");
    session_->expect(head + "\a\a\a");
    // Full is full wherever the cursor is; deleting makes room again.
    session_->type("\033[Dz\x7f\x7fw");
    session_->expect("\033[1D\a\033[1Dx\033[0K\033[1D\033[1Dx\033[0K\033[1D\033[4hw\033[4l");
    session_->type("\r");
    const std::string argument = std::string(CLI_SHELL_LINE_MAX - 8, 'x') + "wx";
    session_->expect("\r\n" + argument + "\r\n" + kPrompt);
}

#if defined(__SANITIZE_THREAD__)
// Each command runs in a thread of its own, and under ThreadSanitizer every thread start maps
// and fills a 2 MiB stack for the sanitizer's per-thread state: milliseconds per line.
constexpr uint32_t kHangUpLimitMs = 30000;
#else
constexpr uint32_t kHangUpLimitMs = 10000;
#endif

TEST_F(ShellTest, HangingUpWithUnreadOutputRunsTheWaitingLinesAndEnds) {
    // The terminal never reads: the shell's output fills the pipe while most lines still wait.
    const int lines = 800;
    std::string input;
    for(int i = 0; i < lines; i++) input += "mark\r";
    session_->type(input);
    const uint32_t start = quon_get_tick();
    session_->hang_up();
    EXPECT_EQ(g_marks.load(), lines);
    // With nobody left to read, printing costs nothing: the shell does not wait on a dead pipe
    // (waiting for room there costs 100 ms a send: minutes for the lines left).
    EXPECT_LT(quon_get_tick() - start, kHangUpLimitMs);
}

TEST_F(ShellTest, HistoryKeepsNineCommandsNewestFirst) {
    for(int i = 1; i <= 11; i++) run("echo " + std::to_string(i));
    session_->type("\033[A");
    session_->expect("\033[1G>: echo 11\033[0K");
    for(int i = 10; i >= 3; i--) {
        session_->type("\033[A");
        session_->expect("\033[1G>: echo " + std::to_string(i) + "\033[0K");
    }
    session_->type("\033[A"); // the oldest kept entry: nothing older
    session_->expect("");
    session_->type("\033[B");
    session_->expect("\033[1G>: echo 4\033[0K");
    std::string newer;
    for(int i = 5; i <= 11; i++) {
        session_->type("\033[B");
        newer += "\033[1G>: echo " + std::to_string(i) + "\033[0K";
    }
    session_->expect(newer);
    session_->type("\033[B"); // back on the empty line
    session_->expect("\033[1G>: \033[0K");
    session_->type("\033[B");
    session_->expect("");
}

TEST_F(ShellTest, RepeatedCommandMovesToTheFront) {
    run("echo a");
    run("echo b");
    run("echo a");
    session_->type("\033[A");
    session_->expect("\033[1G>: echo a\033[0K");
    session_->type("\033[A");
    session_->expect("\033[1G>: echo b\033[0K");
    session_->type("\033[A");
    session_->expect("");
}

TEST_F(ShellTest, EditingAnOldEntryLeavesTheHistoryUntouched) {
    run("echo a");
    session_->type("\033[Az\r");
    session_->expect("\033[1G>: echo a\033[0Kz\r\naz\r\n" + kPrompt);
    session_->type("\033[A\033[A");
    session_->expect("\033[1G>: echo az\033[0K\033[1G>: echo a\033[0K");
}

TEST_F(ShellTest, TabWithOneMatchCompletesInPlace) {
    session_->type("he\t");
    session_->expect("he\033[4Ghelp\033[0K");
    session_->type("\r");
    session_->expect("\r\nAvailable commands:\r\n\033[32m"
                     "echo                          mark                          mark_in_shell                 \r\n"
                     "wait                          ?                             exit                          \r\n"
                     "help                          \033[0m\r\nFind out more: http://kivobar.local/" +
                     kPrompt);
}

TEST_F(ShellTest, TabInTheArgumentsCompletesNothing) {
    session_->type("echo e\t");
    session_->expect("echo e\n\r\033[31mno completions\033[0m\033[0J\033[1A\033[10G");
}

std::string cell(size_t index, const std::string& name, bool highlighted) {
    const std::string text = name + std::string(30 - name.size(), ' ');
    return "\033[" + std::to_string(index / 3 + 1) + "B\033[" + std::to_string(30 * (index % 3) + 1) + "G" +
           (highlighted ? "\033[7m" + text + "\033[0m" : text) + "\033[" + std::to_string(index / 3 + 1) + "A\033[1G";
}

TEST_F(ShellTest, TabListDrawsAGridAndMovesThroughIt) {
    // Variants on an empty line: echo mark mark_in_shell / wait ? exit / help (7 names).
    const std::vector<std::string> names = {"echo", "mark", "mark_in_shell", "wait", "?", "exit", "help"};
    session_->type("\t");
    session_->expect(full_list());

    struct Move {
        const char* keys;
        size_t from, to;
    };
    // Tab = right; down within a column; down past a column's end goes to the next column's top;
    // up from the top row goes to the previous column's last row; left; wrap past the end.
    const Move moves[] = {{"\t", 0, 1},     {"\033[B", 1, 4}, {"\033[B", 4, 2}, {"\033[A", 2, 4},
                          {"\033[D", 4, 3}, {"\033[B", 3, 6}, {"\033[B", 6, 1}, {"\033[A", 1, 6},
                          {"\033[C", 6, 0}, {"\033[A", 0, 5}, {"\033[D", 5, 4}};
    for(const Move& move : moves) {
        SCOPED_TRACE(move.keys);
        session_->type(move.keys);
        session_->expect(cell(move.from, names[move.from], false) + cell(move.to, names[move.to], true) + "\033[4G");
    }
    session_->type("\r"); // inserts "?" and closes the list
    session_->expect("\033[4G?\033[0K\033[5G\033[0J\033[5G");
    session_->type("\r");
    session_->read_like("\r\nAvailable commands:");
}

TEST_F(ShellTest, TypingWhileTheListIsShownClosesItAndTypes) {
    session_->type("e\t");
    session_->expect("e\n\r\033[7m" + std::string("echo") + std::string(26, ' ') + "\033[0m" + "exit" +
                     std::string(26, ' ') + "\033[0J\033[1A\033[5G");
    session_->type("c");
    session_->expect("\033[5G\033[0J\033[5Gc");
}

} // namespace
