// "log [level]": streams the system log into the session until Ctrl+C or the session ends.

#include "cli_commands_common_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/thread.h>

namespace {

/// One session's log output. Log lines come from every thread, under the log's own lock, so the
/// handler must never wait for the session's reader: a client that stops reading would stop
/// every thread that logs (the network stack among them). A line arrives in several pieces; they
/// are gathered and the line goes out whole if the pipe has room for it now, else it is dropped
/// whole. A line longer than the gathering buffer goes out in buffer-sized parts.
constexpr size_t kLogLineBuffer = 256;

struct LogStream {
    PipeSide* pipe;
    size_t length;
    bool dropping_line; // a part of the current line was dropped: drop the rest of it too
    uint8_t line[kLogLineBuffer];
};

void log_stream_flush(LogStream* stream) {
    if(!stream->dropping_line && pipe_spaces_available(stream->pipe) >= stream->length) {
        pipe_send(stream->pipe, stream->line, stream->length);
    } else {
        stream->dropping_line = true;
    }
    stream->length = 0;
}

void send_log_chunk(const uint8_t* data, size_t size, void* context) {
    auto* stream = static_cast<LogStream*>(context);
    for(size_t i = 0; i < size; i++) {
        stream->line[stream->length++] = data[i];
        const bool line_end = data[i] == '\n';
        if(line_end || stream->length == sizeof(stream->line)) log_stream_flush(stream);
        if(line_end) stream->dropping_line = false;
    }
}

/// A level set by a session, kept while that session runs. Sessions that set a level form a
/// stack, newest on top: the level in force is the top one's. A session that ends hands what it
/// remembered to the next newer one, or, on top, restores it while the level is still the one it
/// set (so sessions may end in any order and the level still comes back to where it was).
struct LevelOverride {
    QuonLogLevel set;
    QuonLogLevel previous;
    LevelOverride* older;
    LevelOverride* newer;
};

LevelOverride* g_newest_override = nullptr;

QuonMutex* overrides_mutex() {
    static QuonMutex* const mutex = quon_mutex_alloc(QuonMutexTypeNormal);
    return mutex;
}

void level_override_push(LevelOverride* entry, QuonLogLevel level) {
    quon_check(quon_mutex_acquire(overrides_mutex(), QuonWaitForever) == QuonStatusOk);
    entry->previous = quon_log_get_level();
    quon_log_set_level(level);
    entry->set = quon_log_get_level();
    entry->older = g_newest_override;
    entry->newer = nullptr;
    if(g_newest_override) g_newest_override->newer = entry;
    g_newest_override = entry;
    quon_mutex_release(overrides_mutex());
}

void level_override_pop(LevelOverride* entry) {
    quon_check(quon_mutex_acquire(overrides_mutex(), QuonWaitForever) == QuonStatusOk);
    if(entry->newer) {
        entry->newer->previous = entry->previous;
        entry->newer->older = entry->older;
    } else {
        if(quon_log_get_level() == entry->set) quon_log_set_level(entry->previous);
        g_newest_override = entry->older;
    }
    if(entry->older) entry->older->newer = entry->newer;
    quon_mutex_release(overrides_mutex());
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
    LevelOverride level_override{};
    bool level_changed = false;

    if(!quon_string_empty(args)) {
        QuonLogLevel level;
        if(!quon_log_level_from_string(quon_string_get_cstr(args), &level)) {
            print_levels_help();
            return;
        }
        level_override_push(&level_override, level);
        level_changed = true;
    }

    const char* name = "unknown";
    quon_log_level_to_string(quon_log_get_level(), &name);
    quon_printf("Current log level: %s\r\n", name);

    quon_printf("Use <log ?> to list available log levels\r\n");
    quon_printf("Press CTRL+C to stop...\r\n");
    quon_thread_stdout_flush();
    // From here on the handler is the only writer into the pipe, so the room it sees stays.
    auto* stream = new LogStream{};
    stream->pipe = pipe;
    const QuonLogHandler handler = {send_log_chunk, stream};
    quon_log_add_handler(handler);

    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) quon_delay_ms(100);

    quon_log_remove_handler(handler);
    delete stream;
    if(level_changed) level_override_pop(&level_override);
}
