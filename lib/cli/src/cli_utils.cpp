// Checks and messages shared by shell commands.

#include <cli/cli.h>

#include <core/check.h>
#include <core/thread.h>

extern "C" {

// Never blocks: with nothing buffered it returns false. The byte it reads is consumed even when it
// is not ETX, and a failed read counts as broken.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    quon_check(pipe);
    if(pipe_state(pipe) == PipeStateBroken) return true;
    if(pipe_bytes_available(pipe) == 0) return false;
    char c = 0;
    if(pipe_receive(pipe, &c, 1) != 1) return true;
    return c == CLI_ASCII_ETX;
}

// Example: ("led", "<r>", "x") prints "led: illegal option -- x", then "usage: led <r>", with no
// line break after it.
void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    quon_check(cmd);
    quon_check(usage);
    quon_check(arg);
    quon_printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

} // extern "C"
