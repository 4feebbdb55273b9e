#include "board_reset.h"

#include "virtual_board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace board {

namespace {

std::function<void()> g_before_exit;

void report(const char* text) {
    VirtualBoard* b = current();
    std::string line = std::string("\r\n[board] ") + text + "\r\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    if(b != nullptr && b->console_fd != STDOUT_FILENO && b->console_fd != STDERR_FILENO)
        ignored = ::write(b->console_fd, line.data(), line.size());
    (void)ignored;
}

[[noreturn]] void run_again(bool warm) {
    if(g_before_exit) g_before_exit();
    VirtualBoard* b = current();
    std::vector<std::string> args = b != nullptr ? b->options.argv : std::vector<std::string>{};
    if(args.empty()) args.push_back("/proc/self/exe");
    std::vector<char*> argv;
    for(auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if(warm)
        setenv(kWarmResetVariable, "1", 1);
    else
        unsetenv(kWarmResetVariable);
    execv("/proc/self/exe", argv.data());
    report((std::string("reset failed: cannot run the program again: ") + std::strerror(errno)).c_str());
    _exit(1);
}

} // namespace

void set_before_exit_hook(std::function<void()> hook) {
    g_before_exit = std::move(hook);
}

void system_reset() {
    report("system reset");
    run_again(true);
}

void power_cycle() {
    report("power cycle");
    run_again(false);
}

void end_program(const char* reason, int status) {
    report(reason);
    if(g_before_exit) g_before_exit();
    _exit(status);
}

} // namespace board
