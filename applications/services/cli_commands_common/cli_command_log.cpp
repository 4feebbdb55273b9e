// "log [level]": streams the system log into the session until Ctrl+C or the session ends.

#include "cli_commands.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>

namespace {

void send_log_chunk(const uint8_t* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

void print_levels_help() {
    quon_printf("<log> — start logging using the current level from the system settings\r\n");
    quon_printf("<log error> — only critical errors and other important messages\r\n");
    quon_printf("<log warn> — non-critical errors and warnings including <log error>\r\n");
    quon_printf("<log info> — non-critical information including <log warn>\r\n");
    quon_printf("<log default> — the default system log level (equivalent to <log info>)\r\n");
    quon_printf("<log debug> — debug information including <log info> (may impact system performance)\r\n");
    quon_printf("<log trace> — system traces including <log debug> (may impact system performance)\r\n");
}

} // namespace

extern "C" void cli_command_log(PipeSide* pipe, QuonString* args, void* context) {
    (void)context;
    const QuonLogLevel previous = quon_log_get_level();
    bool level_changed = false;

    if(!quon_string_empty(args)) {
        QuonLogLevel level;
        if(!quon_log_level_from_string(quon_string_get_cstr(args), &level)) {
            print_levels_help();
            return;
        }
        quon_log_set_level(level);
        level_changed = true;
    }

    const char* name = "unknown";
    quon_log_level_to_string(quon_log_get_level(), &name);
    quon_printf("Current log level: %s\r\n", name);

    // Log lines are written straight into the pipe: they come from every thread, not just ours.
    const QuonLogHandler handler = {send_log_chunk, pipe};
    quon_log_add_handler(handler);
    quon_printf("Use <log ?> to list available log levels\r\n");
    quon_printf("Press CTRL+C to stop...\r\n");
    quon_thread_stdout_flush();

    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) quon_delay_ms(100);

    quon_log_remove_handler(handler);
    if(level_changed) quon_log_set_level(previous);
}
