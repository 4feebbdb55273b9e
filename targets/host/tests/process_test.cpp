// Things that involve other processes: the system reset re-executing the program, the
// co-processor model process and its supervision, the command-line client.

#include "board_fixture.h"

#include <control_commands.h>
#include <coproc_supervisor.h>

#include <atomic>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>

namespace {

// Only the command's standard output is read, so callers add 2>&1 to capture errors. The status is
// the exit code, or -1 after a signal; if popen fails it is left as the caller set it.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return out;
    char buffer[256];
    while(std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    int s = pclose(pipe);
    if(status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the array must be writable.
        char templ[] = "/tmp/kivo-proc-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    // Removes the folder and everything the probes or board left in it.
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(TempFolder, NvmBlockSurvivesResetButNotPowerCycle) {
    // Both runs share the state folder, so the second sees what the first left behind.
    std::string probe = std::string(KIVO_RESET_PROBE) + " --no-coproc --state " + dir.string();
    int status = -1;
    // This output comes from after the program re-executed itself through the system reset.
    EXPECT_EQ(run(probe, &status), "boot_mode=1 debug=1 magic=b00b0005\n") << "after the reset";
    EXPECT_EQ(status, 0);
    // A separate process on the same folder starts with boot_mode and debug at zero, while the
    // magic stays the same.
    EXPECT_EQ(run(probe + " --print", &status), "boot_mode=0 debug=0 magic=b00b0005\n") << "a new start is a cold one";
}

TEST_F(TempFolder, BadOptionsAreRefusedWithUsage) {
    int status = -1;
    // A value that is not a number for --sd-sectors exits with 2 and names the option on stderr.
    std::string out = run(std::string(KIVO_RESET_PROBE) + " --sd-sectors lots 2>&1", &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("--sd-sectors"), std::string::npos);
    out = run(std::string(KIVO_RESET_PROBE) + " --help", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("--state DIR"), std::string::npos);
}

class WithCoprocessor : public PoweredBoard {
protected:
    std::vector<std::string> extra_options() override { return {"--coproc", KIVO_COPROC}; }
};

TEST_F(WithCoprocessor, ResetRestartsTheModelInBootLoaderWhenAsked) {
    board::CoprocSupervisor* coproc = board::coproc_supervisor();
    ASSERT_NE(coproc, nullptr);
    ASSERT_TRUE(eventually([&] { return coproc->running(); }));
    EXPECT_FALSE(coproc->in_boot_loader());
    // While held with true, the model is restarted in its boot loader; releasing with false brings
    // it back to a normal run.
    quon_hal_power_reset_917(true);
    ASSERT_TRUE(eventually([&] { return coproc->in_boot_loader(); }));
    quon_hal_power_reset_917(false);
    ASSERT_TRUE(eventually([&] { return coproc->running() && !coproc->in_boot_loader(); }));
}

TEST_F(WithCoprocessor, AModelThatDiesIsReported) {
    board::CoprocSupervisor* coproc = board::coproc_supervisor();
    ASSERT_TRUE(eventually([&] { return coproc->running(); }));
    // Kills the model from outside so that the supervisor, not the board, notices the end.
    ASSERT_EQ(kill(coproc->pid(), SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return !coproc->running(); }));
    // The log is printed on failure to show what was reported instead.
    EXPECT_TRUE(eventually([&] {
        return log_text().find("co-processor model was killed by signal") != std::string::npos;
    })) << log_text();
}

TEST_F(WithCoprocessor, ClientTalksToTheRunningBoard) {
    int status = -1;
    // The client finds the running board through the same state folder.
    std::string out = run(std::string(KIVO_BOARD_CLIENT) + " --state " + dir.string() + " press ok", &status);
    EXPECT_EQ(out, "OK press ok\n");
    EXPECT_EQ(status, 0);
    out = run(std::string(KIVO_BOARD_CLIENT) + " --state " + dir.string() + " switch 9", &status);
    // Checks that the answer starts with "ERR ", and the exit code is 1.
    EXPECT_EQ(out.rfind("ERR ", 0), 0u);
    EXPECT_EQ(status, 1);
}

// A stand-in co-processor model (a shell script) that waits for the first control event,
// notes it, pulls the shared request line low and reports a status-light colour.
class WithScriptedCoprocessor : public PoweredBoard {
protected:
    // The script reads one line from descriptor 6 and writes it into got in its second argument.
    // It then writes the line state to descriptor 5 and the colour to descriptor 6. exec sleep
    // keeps the process alive so it is not reported as dead.
    std::vector<std::string> extra_options() override {
        std::string script = (dir / "model.sh").string();
        std::ofstream(script) << "#!/bin/sh\n"
                                 "read line <&6\n"
                                 "echo \"$line\" > \"$2/got\"\n"
                                 "echo \"irq 0\" >&5\n"
                                 "echo \"status-light 255 128 0\" >&6\n"
                                 "exec sleep 30\n";
        // Makes the script executable for the owner, as running it needs.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return {"--coproc", script};
    }
};

// A lambda without captures converts to a plain callback, so the count lives in a global. It is
// atomic because the callback writes it while eventually polls it.
std::atomic<int> g_irq_falls{0};

TEST_F(WithScriptedCoprocessor, ControlEventsReachTheModelAndItsLinesReachTheBoard) {
    g_irq_falls = 0;
    quon_hal_gpio_init(&gpio_917_irq, QuonHalGpioModeInterruptFall, QuonHalGpioPullUp, QuonHalGpioSpeedLow);
    quon_hal_gpio_add_int_callback(
        &gpio_917_irq, [](void*) { g_irq_falls++; }, nullptr);
    // Before the model reports anything, the colour is unknown.
    EXPECT_EQ(board::run_control_command(*b, "status-light", [](const std::string&) {}), "OK unknown");
    int status = -1;
    EXPECT_EQ(run(std::string(KIVO_BOARD_CLIENT) + " --state " + dir.string() + " press ok", &status), "OK press ok\n");
    // Exactly one falling edge, from the script's "irq 0".
    ASSERT_TRUE(eventually([&] { return g_irq_falls.load() == 1; }));
    EXPECT_FALSE(quon_hal_gpio_read(&gpio_917_irq));
    std::ifstream got(dir / "got");
    std::string line;
    std::getline(got, line);
    EXPECT_EQ(line, "button ok down");
    ASSERT_TRUE(eventually([&] { return b->state.get().status_light.has_value(); }));
    // 255 128 0 comes back as #ff8000.
    EXPECT_EQ(run(std::string(KIVO_BOARD_CLIENT) + " --state " + dir.string() + " status-light"), "OK #ff8000\n");
    // Removed so that the callback cannot run after this test ends.
    quon_hal_gpio_remove_int_callback(&gpio_917_irq);
}

} // namespace
