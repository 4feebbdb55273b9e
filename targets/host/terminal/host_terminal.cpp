// Host side of the terminal session. These are host threads, not firmware threads: they only
// move bytes between the process's standard streams and the pipe.

#include "host_terminal.h"

#include <cli/cli_banner.h>
#include <cli/cli_shell.h>
#include <containers/pipe.h>
#include <core/record.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t kPipeCapacity = 1024;

struct termios g_saved_mode;
std::atomic<bool> g_raw_mode{false};
std::atomic<bool> g_started{false};

void restore_terminal() {
    if(g_raw_mode.exchange(false)) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_mode);
}

void on_terminating_signal(int signal_number) {
    // tcsetattr is async-signal-safe; then let the signal do what it would have done.
    if(g_raw_mode.load()) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_mode);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void enter_raw_mode() {
    if(!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved_mode) != 0) return;
    struct termios raw = g_saved_mode;
    // Every key goes to the shell as typed: no line buffering, no local echo, Ctrl+C and
    // Ctrl+D are bytes rather than signals, and output is not rewritten (the shell sends CR LF).
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if(tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return;
    g_raw_mode = true;
    std::atexit(restore_terminal);
    std::signal(SIGINT, on_terminating_signal);
    std::signal(SIGTERM, on_terminating_signal);
}

void copy_stdin_to_pipe(PipeSide* pipe) {
    char buffer[64];
    for(;;) {
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof(buffer));
        if(count <= 0) {
            // End of input ends the session the way Ctrl+D does.
            const char eot = 0x04;
            pipe_send(pipe, &eot, 1);
            return;
        }
        if(pipe_send(pipe, buffer, static_cast<size_t>(count)) != static_cast<size_t>(count)) return;
    }
}

void write_all(const char* data, size_t size) {
    while(size > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if(written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void run_session() {
    CliRegistry* registry = static_cast<CliRegistry*>(quon_record_open(RECORD_CLI));
    PipeSideBundle pipe = pipe_alloc(kPipeCapacity, 1);
    CliShell* shell = cli_shell_alloc(cli_banner_print, nullptr, pipe.bobs_side, registry, nullptr);
    cli_shell_free_pipe_on_exit(shell);

    enter_raw_mode();
    cli_shell_start(shell);
    std::thread(copy_stdin_to_pipe, pipe.alices_side).detach();

    // Copy the shell's output until the shell ends and its side goes away.
    char buffer[256];
    for(;;) {
        if(pipe_receive(pipe.alices_side, buffer, 1) != 1) break;
        size_t count = 1;
        const size_t more = pipe_bytes_available(pipe.alices_side);
        if(more > 0)
            count += pipe_receive(pipe.alices_side, buffer + 1, more < sizeof(buffer) - 1 ? more : sizeof(buffer) - 1);
        write_all(buffer, count);
    }

    cli_shell_join(shell);
    cli_shell_free(shell);
    quon_record_close(RECORD_CLI);
    write_all("\r\n", 2);
    restore_terminal();
    // Leaving the shell switches the board off the way SIGTERM does: the simulator's signal
    // thread stops the side processes and ends the program with status 0. Ending it from here
    // (exit) would run the program's destructors under threads that are still running. The
    // stdin reader still holds the other side; the program ends, so it is not freed.
    kill(getpid(), SIGTERM);
    for(;;) pause();
}

} // namespace

extern "C" void host_terminal_shell_start(void) {
    if(g_started.exchange(true)) return;
    std::thread(run_session).detach();
}

extern "C" void host_terminal_restore(void) {
    restore_terminal();
}
