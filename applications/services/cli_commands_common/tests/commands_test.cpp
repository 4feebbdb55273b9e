// The common commands run from a shell session as a person would type them.

#include <cli_commands_common.h>
#include <cli_commands_common_i.h>
#include <shell_session.h>

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <firmware_applications/firmware_applications.h>
#include <quon_hal_flash.h>
#include <quon_hal_gpio.h>
#include <quon_hal_nvm.h>
#include <quon_test/runtime.h>
#include <virtual_board.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

QUON_TEST_RUNTIME();

extern "C" {
// A C++ array cannot be empty, so each table holds one zeroed entry while its count of 0 keeps it
// from being read.
const KorvaneInternalApplication KORVANE_SERVICES[] = {{}};
const size_t KORVANE_SERVICES_COUNT = 0;
const KorvaneInternalApplication KORVANE_APPS[] = {{}};
const size_t KORVANE_APPS_COUNT = 0;
const KorvaneInternalApplication KORVANE_SYSTEM_APPS[] = {{}};
const size_t KORVANE_SYSTEM_APPS_COUNT = 0;
const KorvaneInternalApplication KORVANE_SETTINGS_APPS[] = {{}};
const size_t KORVANE_SETTINGS_APPS_COUNT = 0;
const KorvaneInternalApplication KORVANE_DEBUG_APPS[] = {{}};
const size_t KORVANE_DEBUG_APPS_COUNT = 0;
// The only start hook; it is also called directly by the test environment.
const KorvaneInternalOnStartHook KORVANE_ON_SYSTEM_START[] = {cli_on_system_start};
const size_t KORVANE_ON_SYSTEM_START_COUNT = 1;
// The command table that cli_on_system_start registers row by row, each with a 2048-byte stack;
// the count below must match its six rows.
const KorvaneInternalCommandApplication KORVANE_CLI_COMMANDS[] = {
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
};
const size_t KORVANE_CLI_COMMANDS_COUNT = 6;
const char* const KORVANE_AUTORUN_APP_NAME = "";
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The shell prompt that ends every command's output; run() and the log helpers use it to tell when
// a command has finished.
const std::string kPrompt = "\r\n>: ";

/// A virtual board on a fresh state folder (non-volatile block, pins, OTP area) and the
/// system registry built by the start hook.
class CommandsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable and keep
        // the template's length.
        char folder[] = "/tmp/kivo-cli-commands-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        board::BoardOptions options;
        options.state_dir = folder;
        options.sd_sectors = 2048;
        options.no_coproc = true;
        board_ = std::make_unique<board::VirtualBoard>(options);
        std::string error;
        ASSERT_TRUE(board_->assemble(&error)) << error;
        // Makes this board the current one before any hardware call below touches the non-volatile
        // block, pins or OTP area.
        board::set_current(board_.get());
        // Resets the non-volatile block before the start hook reads the debug flag.
        quon_hal_nvm_reset();
        folder_ = folder;
        // Runs once for the whole test program, so every test shares one registry; tests that
        // change the debug flag or log level restore them for later tests.
        cli_on_system_start();
    }

    void TearDown() override {
        // Clears the current board before destroying it, so nothing refers to a freed board.
        board::set_current(nullptr);
        board_.reset();
        std::filesystem::remove_all(folder_);
    }

private:
    std::unique_ptr<board::VirtualBoard> board_;
    std::string folder_;
};

[[maybe_unused]] ::testing::Environment* const g_commands_env =
    ::testing::AddGlobalTestEnvironment(new CommandsEnvironment);

CliRegistry* system_registry() {
    // Each open is paired with the close in CommandsTest::TearDown.
    return static_cast<CliRegistry*>(quon_record_open(RECORD_CLI));
}

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry_ = system_registry();
        // Each test gets a new shell session on the shared registry; its first prompt is consumed
        // here so run() starts on a clean line.
        session_ = std::make_unique<ShellSession>(registry_, "");
        session_->expect(kPrompt);
    }
    void TearDown() override {
        session_.reset();
        quon_record_close(RECORD_CLI);
    }

    /// Runs a command line and returns what it printed between the echoed line and the prompt.
    std::string run(const std::string& line, const std::string& expected_like = "") {
        session_->type(line + "\r");
        // expected_like sits between the echoed line and the prompt; callers pass either the
        // expected text or a string of dots about as long as the output.
        std::string out = session_->read_like(line + "\r\n" + expected_like + kPrompt);
        const std::string head = line + "\r\n";
        EXPECT_EQ(out.rfind(head, 0), 0u) << ShellSession::escape(out);
        EXPECT_TRUE(out.ends_with(kPrompt)) << ShellSession::escape(out);
        // Output shorter than the echo plus the prompt is returned whole; the checks above have
        // already failed in that case.
        if(out.size() < head.size() + kPrompt.size()) return out;
        // Example: "echo hi" reading "echo hi\r\nhi\r\n\r\n>: " returns "hi\r\n".
        return out.substr(head.size(), out.size() - head.size() - kPrompt.size());
    }

    CliRegistry* registry_ = nullptr;
    std::unique_ptr<ShellSession> session_;
};

TEST(Uptime, Formats) {
    QuonString* text = quon_string_alloc();
    // 86400 + 3600 + 60 + 1 = 90061 seconds, one of each unit.
    cli_commands_format_uptime(text, 86400 + 3600 + 60 + 1);
    EXPECT_STREQ(quon_string_get_cstr(text), "Uptime: 01d 01h 01m 01s");
    cli_commands_format_uptime(text, 0);
    EXPECT_STREQ(quon_string_get_cstr(text), "Uptime: 00d 00h 00m 00s");
    // Checks that days widen past two digits while the hours, minutes and seconds are at their
    // highest values.
    cli_commands_format_uptime(text, 100 * 86400 + 23 * 3600 + 59 * 60 + 59);
    EXPECT_STREQ(quon_string_get_cstr(text), "Uptime: 100d 23h 59m 59s");
    quon_string_free(text);
}

TEST_F(CommandsTest, EchoUptimeAndFree) {
    EXPECT_EQ(run("echo hello  world", "hello  world\r\n"), "hello  world\r\n");
    EXPECT_TRUE(
        std::regex_match(run("uptime", "Uptime: 00d 00h 00m 00s"), std::regex(R"(Uptime: \d\dd \d\dh \d\dm \d\ds)")));
    // The pool figures are expected to be 0.
    const std::string free_out = run("free", std::string(120, '.'));
    EXPECT_TRUE(std::regex_match(
        free_out, std::regex("Free heap size: \\d+\r\nTotal heap size: \\d+\r\nMinimum heap size: \\d+\r\n"
                             "Maximum heap block: \\d+\r\nPool free: 0\r\nMaximum pool block: 0\r\n")))
        << ShellSession::escape(free_out);
}

TEST_F(CommandsTest, HelpListsTheTableCommandsAndSysctl) {
    // The help text is read with 300 dots because it runs far longer than any single command's
    // output.
    const std::string help = run("help", std::string(300, '.'));
    for(const char* name : {"echo", "top", "log", "free", "free_blocks", "uptime", "sysctl", "help", "?", "exit"}) {
        EXPECT_THAT(help, HasSubstr(std::string(name) + " ")) << name;
    }
}

// Stop flag and started flag shared between the test and busy_thread.
std::atomic<bool> g_busy_stop{false};
std::atomic<bool> g_busy_running{false};

int32_t busy_thread(void*) {
    g_busy_running = true;
    // volatile keeps the increments from being optimised away, so the thread really keeps the CPU
    // busy.
    volatile uint64_t counter = 0;
    while(!g_busy_stop) counter = counter + 1;
    return 0;
}

/// CPU figure of the row named `name` in one table.
double cpu_of(const std::string& table, const std::string& name) {
    std::smatch match;
    const std::regex row("\\S+\\s+" + name +
                         "\\s+\\S+\\s+\\d+\\s+0x[0-9a-f]+\\s+\\d+\\s+\\d+\\s+\\d+\\s+([0-9.]+)\033\\[0K");
    // Returns -1 when no row matches, which fails the caller's "greater than 1.0" check.
    if(!std::regex_search(table, match, row)) return -1;
    return std::stod(match[1]);
}

TEST_F(CommandsTest, TopShowsCpuOfABusyThreadFromTheSecondTable) {
    g_busy_stop = false;
    QuonThread* busy = quon_thread_alloc_ex("BusyWorker", 4096, busy_thread, nullptr);
    quon_thread_start(busy);
    while(!g_busy_running) quon_delay_ms(1);
    quon_delay_ms(20);

    session_->type("top 200\r");
    std::string out;
    const uint32_t start = quon_get_tick();
    size_t tables = 0;
    // "\033[1;1H" (cursor home) starts each refreshed table; three markers are needed because the
    // third one is what bounds the second table. The loop gives up after 5000 ticks.
    while(tables < 3 && quon_get_tick() - start < 5000) {
        out += session_->read_like("");
        tables = 0;
        for(size_t at = out.find("\033[1;1H"); at != std::string::npos; at = out.find("\033[1;1H", at + 1)) tables++;
    }
    // Ctrl+C stops top; reading up to the prompt makes sure the command has ended before the
    // thread is stopped.
    session_->type("\x03");
    session_->read_like(kPrompt);
    g_busy_stop = true;
    quon_thread_join(busy);
    quon_thread_free(busy);

    ASSERT_GE(tables, 3u) << ShellSession::escape(out);
    const size_t first = out.find("\033[1;1H");
    const size_t second = out.find("\033[1;1H", first + 1);
    const size_t third = out.find("\033[1;1H", second + 1);
    const std::string first_table = out.substr(first, second - first);
    const std::string second_table = out.substr(second, third - second);
    EXPECT_THAT(first_table, HasSubstr("AppID             Name                 State       Prio  Stack start  Stack  "
                                       "Stack Min    Heap  %CPU\033[0K\r\n"));
    EXPECT_TRUE(
        std::regex_search(first_table, std::regex(R"(Threads: \d+, ISR Time: \d+\.\d\d%, Uptime: \d+h\d+m\d+s)")));
    // The busy thread's CPU share is taken from the second table, which must show more than 1%.
    EXPECT_GT(cpu_of(second_table, "BusyWorker"), 1.0) << ShellSession::escape(second_table);
    EXPECT_THAT(second_table, HasSubstr("\033[0J"));
}

TEST_F(CommandsTest, TopWithZeroIntervalPrintsOnce) {
    const std::string out = run("top 0", std::string(400, '.'));
    // With an interval of 0 the table is printed once, with no cursor-home escape.
    EXPECT_THAT(out, Not(HasSubstr("\033[1;1H")));
    EXPECT_THAT(out, HasSubstr("CliShell"));
    // The stack column is the configured stack (the command's 2048 bytes), as the device has it.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n\S+\s+top\s+Running\s+\d+\s+0x[0-9a-f]{8}\s+2048\s+\d+\s)")))
        << ShellSession::escape(out);
    // The host's own threads (this test program's main thread) are no tasks of the firmware.
    EXPECT_FALSE(std::regex_search(out, std::regex(R"(\n\S+\s+main\s)"))) << ShellSession::escape(out);
}

std::atomic<bool> g_logger_stop{false};

int32_t logger_thread(void*) {
    while(!g_logger_stop) {
        QUON_LOG_D("Worker", "debug line from another thread");
        quon_delay_ms(10);
    }
    return 0;
}

TEST_F(CommandsTest, LogDebugStreamsOtherThreadsAndRestoresTheLevel) {
    // The starting level is set so the test can check that "log debug" raises it and that ending
    // the command puts it back.
    quon_log_set_level(QuonLogLevelInfo);
    g_logger_stop = false;
    QuonThread* logger = quon_thread_alloc_ex("Logger", 4096, logger_thread, nullptr);
    quon_thread_start(logger);

    session_->type("log debug\r");
    std::string out =
        session_->read_like("log debug\r\nCurrent log level: debug\r\nUse <log ?> to list available log levels\r\n"
                            "Press CTRL+C to stop...\r\n");
    const uint32_t start = quon_get_tick();
    // Reads until a line from the other thread arrives, for at most 3000 ticks.
    while(out.find("debug line from another thread") == std::string::npos && quon_get_tick() - start < 3000) {
        out += session_->read_like("");
    }
    EXPECT_EQ(quon_log_get_level(), QuonLogLevelDebug);
    // Ctrl+C ends the log command; reading continues until the prompt returns or 3000 ticks pass.
    session_->type("\x03");
    std::string after;
    const uint32_t stop_start = quon_get_tick();
    while(!after.ends_with(kPrompt) && quon_get_tick() - stop_start < 3000) after += session_->read_like("");
    out += after;
    g_logger_stop = true;
    quon_thread_join(logger);
    quon_thread_free(logger);

    EXPECT_THAT(
        out,
        HasSubstr(
            "Current log level: debug\r\nUse <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n"));
    EXPECT_TRUE(std::regex_search(
        out, std::regex("\\d+ \033\\[[0-9;]*m\\[D\\]\\[Worker\\] \033\\[0mdebug line from another thread\r\n")))
        << ShellSession::escape(out);
    EXPECT_EQ(quon_log_get_level(), QuonLogLevelInfo);
}

TEST_F(CommandsTest, LogWithUnknownLevelPrintsTheHelpOnly) {
    quon_log_set_level(QuonLogLevelInfo);
    // An unknown level prints the level list and leaves the level where it was.
    const std::string out = run("log loud", std::string(500, '.'));
    EXPECT_EQ(out, "<log> — start logging using the current level from the system settings\r\n"
                   "<log error> — only critical errors and other important messages\r\n"
                   "<log warn> — non-critical errors and warnings including <log error>\r\n"
                   "<log info> — non-critical information including <log warn>\r\n"
                   "<log default> — the default system log level (equivalent to <log info>)\r\n"
                   "<log debug> — debug information including <log info> (may impact system performance)\r\n"
                   "<log trace> — system traces including <log debug> (may impact system performance)\r\n");
    EXPECT_EQ(quon_log_get_level(), QuonLogLevelInfo);
}

const std::string kLogHeader = "Use <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n";

/// Starts "log <level>" in `session` and reads up to the end of its header.
void start_log(ShellSession& session, const std::string& level) {
    session.type("log " + level + "\r");
    // read_like is given the full expected header so the read covers it.
    const std::string out = session.read_like("log " + level + "\r\nCurrent log level: " + level + "\r\n" + kLogHeader);
    EXPECT_THAT(out, HasSubstr(kLogHeader)) << ShellSession::escape(out);
}

/// Ctrl+C, then reads until the prompt is back.
void stop_log(ShellSession& session) {
    session.type("\x03");
    std::string out;
    const uint32_t start = quon_get_tick();
    while(!out.ends_with(kPrompt) && quon_get_tick() - start < 3000) out += session.read_like("");
    EXPECT_TRUE(out.ends_with(kPrompt)) << ShellSession::escape(out);
}

class LogSessionsEndingInEitherOrder : public CommandsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LogSessionsEndingInEitherOrder, LeaveTheLevelWhereItWasBefore) {
    // True: the session that started logging first also stops first; false: the one that started
    // last stops first.
    const bool first_ends_first = GetParam();
    quon_log_set_level(QuonLogLevelInfo);
    ShellSession other(registry_, "");
    other.expect(kPrompt);

    start_log(*session_, "debug");
    start_log(other, "trace");
    // While both run, the level is trace, the more verbose of the two.
    EXPECT_EQ(quon_log_get_level(), QuonLogLevelTrace);
    if(first_ends_first) {
        stop_log(*session_);
        EXPECT_EQ(quon_log_get_level(), QuonLogLevelTrace) << "the running session's level stays";
        stop_log(other);
    } else {
        stop_log(other);
        // Once the trace session ends, the debug session that is still running keeps its level.
        EXPECT_EQ(quon_log_get_level(), QuonLogLevelDebug);
        stop_log(*session_);
    }
    // Either order ends back at info, the level from before both sessions.
    EXPECT_EQ(quon_log_get_level(), QuonLogLevelInfo);
}

INSTANTIATE_TEST_SUITE_P(Log, LogSessionsEndingInEitherOrder, ::testing::Bool(), [](const auto& info) {
    return info.param ? "FirstToStartEndsFirst" : "LastToStartEndsFirst";
});

TEST_F(CommandsTest, LogLevelChangedElsewhereMeanwhileIsKept) {
    quon_log_set_level(QuonLogLevelInfo);
    start_log(*session_, "debug");
    // A level set by someone else while the log runs must survive the end of the log command.
    quon_log_set_level(QuonLogLevelWarn);
    stop_log(*session_);
    EXPECT_EQ(quon_log_get_level(), QuonLogLevelWarn);
    // Puts the shared level back for later tests.
    quon_log_set_level(QuonLogLevelInfo);
}

std::atomic<bool> g_flood_done{false};

int32_t flood_thread(void*) {
    // 2000 debug lines, far more than the session pipe holds.
    for(int i = 0; i < 2000; i++) QUON_LOG_D("Flood", "flood line %d", i);
    g_flood_done = true;
    return 0;
}

TEST_F(CommandsTest, LogIntoASessionThatStopsReadingHoldsUpNoThread) {
    quon_log_set_level(QuonLogLevelInfo);
    start_log(*session_, "debug");
    // From here the terminal reads nothing while far more than its pipe holds is logged.
    g_flood_done = false;
    QuonThread* flood = quon_thread_alloc_ex("Flood", 4096, flood_thread, nullptr);
    quon_thread_start(flood);
    const uint32_t start = quon_get_tick();
    while(!g_flood_done && quon_get_tick() - start < 10000) quon_delay_ms(10);
    const bool done_without_reader = g_flood_done;

    std::string out;
    while(!g_flood_done) out += session_->read_like("");
    quon_thread_join(flood);
    quon_thread_free(flood);
    out += session_->read_like("");
    stop_log(*session_);

    EXPECT_TRUE(done_without_reader) << "a logging thread waited for the session's reader";
    // What did not fit was dropped in whole lines.
    const std::regex piece("\\[Flood\\] ");
    const std::regex whole("\\[Flood\\] \033\\[0mflood line \\d+\r\n");
    const auto count = [&](const std::regex& re) {
        return std::distance(std::sregex_iterator(out.begin(), out.end(), re), std::sregex_iterator());
    };
    EXPECT_GT(count(whole), 0);
    // Every "[Flood] " tag found must begin a whole line; a tag without its full line would mean a
    // line was cut.
    EXPECT_EQ(count(piece), count(whole)) << ShellSession::escape(out.substr(0, 2000));
}

TEST_F(CommandsTest, SysctlDebugTogglesTheDebugCommands) {
    const std::string usage = "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n";
    EXPECT_EQ(run("sysctl", usage), usage);
    // An unknown subcommand prints the same usage as no subcommand.
    EXPECT_EQ(run("sysctl reboot", usage), usage);
    EXPECT_EQ(run("sysctl debug 2", "sysctl debug: illegal option -- 2\r\nusage: sysctl debug <1|0>"),
              "sysctl debug: illegal option -- 2\r\nusage: sysctl debug <1|0>");

    EXPECT_EQ(run("sysctl debug 1", "Debug enabled."), "Debug enabled.");
    EXPECT_TRUE(quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug));
    // The help text is read with 400 dots because it is longer while the debug commands are
    // present.
    EXPECT_THAT(run("help", std::string(400, '.')), HasSubstr("gpio "));

    EXPECT_EQ(run("sysctl debug 0", "Debug disabled."), "Debug disabled.");
    EXPECT_FALSE(quon_hal_nvm_is_flag_set(QuonHalNvmFlagDebug));
    const std::string help = run("help", std::string(300, '.'));
    // Turning debug off removes the commands again; gpio and otp are both checked to be gone.
    EXPECT_THAT(help, Not(HasSubstr("gpio ")));
    EXPECT_THAT(help, Not(HasSubstr("otp ")));
}

class DebugCommandsTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // Debug mode is turned on through the command itself so the shared registry gets gpio, otp
        // and factory_reset; TearDown turns it off again.
        run("sysctl debug 1", "Debug enabled.");
    }
    void TearDown() override {
        run("sysctl debug 0", "Debug disabled.");
        CommandsTest::TearDown();
    }
};

TEST_F(DebugCommandsTest, GpioDrivesTheNamedPins) {
    EXPECT_EQ(run("gpio en_audio 1", "Pin en_audio => 1"), "Pin en_audio => 1");
    EXPECT_TRUE(quon_hal_gpio_read(&gpio_amp_enable));
    EXPECT_EQ(run("gpio en_audio 0", "Pin en_audio => 0"), "Pin en_audio => 0");
    EXPECT_FALSE(quon_hal_gpio_read(&gpio_amp_enable));

    const std::string usage =
        "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: en_back_disp, en_front_disp, en_audio";
    // Missing value, value out of range, trailing junk and an unknown pin all print the usage
    // text.
    for(const char* line : {"gpio", "gpio en_audio", "gpio en_audio 2", "gpio en_audio 1x", "gpio nowhere 1"}) {
        EXPECT_EQ(run(line, usage), usage) << line;
    }
}

TEST_F(DebugCommandsTest, OtpProgramRefusesBadDataAndProgramsAfterYes) {
    // Lower-case hex, an odd number of digits, an unknown region and missing data are all refused
    // before the warning appears.
    for(const char* line : {"otp program OTP1 0a", "otp program OTP1 ABC", "otp program OTP5 AB", "otp program OTP1"}) {
        const std::string out = run(line, "Usage:\r\n");
        EXPECT_EQ(out.rfind("Usage:\r\n", 0), 0u) << line;
        EXPECT_THAT(out, Not(HasSubstr("Warning"))) << line;
    }

    session_->type("otp program OTP2 C0FFEE\r");
    session_->read_like("otp program OTP2 C0FFEE\r\nWarning! This operation is irreversible! Are you sure? y/n\r\n");
    // The 'x' is ignored and the 'n' cancels, so OTP2's first byte (offset 1 * 128 = 128) is
    // expected to be unchanged.
    session_->type("xn");
    session_->expect("\r\nCancelled." + kPrompt);
    EXPECT_EQ(quon_hal_flash_get_otp()[128], 0xFF);

    session_->type("otp program OTP2 C0FFEE\r");
    session_->read_like("otp program OTP2 C0FFEE\r\nWarning! This operation is irreversible! Are you sure? y/n\r\n");
    session_->type("Y");
    session_->expect("Programming OTP...\r\nDone\r\n" + kPrompt);
    // After 'Y', bytes 128 to 130 hold C0 FF EE.
    EXPECT_EQ(quon_hal_flash_get_otp()[128], 0xC0);
    EXPECT_EQ(quon_hal_flash_get_otp()[130], 0xEE);

    // 128 bytes at 3 characters each plus 8 CRLF pairs (16 characters) is the expected length of
    // the dump.
    const std::string dump = run("otp dump OTP2", std::string(128 * 3 + 16, '.'));
    EXPECT_EQ(dump.substr(0, 20), "C0 FF EE FF FF FF FF");
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 8);
    EXPECT_EQ(run("otp dump OTP9", "Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n"),
              "Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
}

} // namespace
