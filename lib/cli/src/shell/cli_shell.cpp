// The shell thread: owns the pipe side while no command runs, parses keys on its event loop and
// runs command lines.

#include "cli_shell_i.h"

#include <core/check.h>
#include <core/log.h>

// Tag of this file's log lines.
#define TAG "CliShell"

namespace {

// Lives on the stack of cli_shell_execute_command, which joins the command thread before
// returning, so the pointer handed to that thread stays valid.
struct CommandRun {
    CliRegistryCommand command;
    PipeSide* pipe;
    QuonString* args;
};

// Runs in the command's own thread, and stdio is installed there because it is set per thread. The
// flush pushes buffered output to the pipe before the shell takes the pipe back.
int32_t command_thread_body(void* context) {
    CommandRun* run = static_cast<CommandRun*>(context);
    if(!(run->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    quon_thread_stdout_flush();
    return 0;
}

// Offers each key to completions first, then to the line editor, in the order of
// shell->components. A record acts only on an exact key and modifier match, and the search stops
// only when its action returns true; otherwise the set's fallback is tried, then the next
// component. Example: Up with the list closed fails on_move, the completions fallback returns
// false, and the line set gets it. Pending and unrecognized results are ignored.
void dispatch(CliShell* shell, CliAnsiParserResult parsed) {
    if(!parsed.is_done || parsed.result.key == CliKeyUnrecognized) return;
    const CliShellKeyComboSet* sets[] = {&cli_shell_completions_key_set, &cli_shell_line_key_set};
    for(size_t component = 0; component < 2; component++) {
        const CliShellKeyComboSet* set = sets[component];
        for(size_t i = 0; i < set->count; i++) {
            const CliShellKeyComboRecord& record = set->records[i];
            if(record.combo.modifiers == parsed.result.modifiers && record.combo.key == parsed.result.key &&
               record.action(parsed.result, shell->components[component])) {
                return;
            }
        }
        if(set->fallback && set->fallback(parsed.result, shell->components[component])) return;
    }
}

void on_data_arrived(PipeSide*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // Restarted on every byte, so the timer fires only after CLI_SHELL_ANSI_TIMEOUT_MS without
    // input, which is when a lone ESC is resolved.
    quon_event_loop_timer_start(shell->ansi_parsing_timer, CLI_SHELL_ANSI_TIMEOUT_MS);
    char c = 0;
    // One byte per event, read through the installed stdio, which is this pipe; data has arrived,
    // so the read must return that byte.
    quon_check(quon_thread_stdin_read(&c, 1, QuonWaitForever) == 1);
    dispatch(shell, cli_ansi_parser_feed(shell->ansi_parser, c));
    // Flushed after every key so echo and redraws reach the terminal at once.
    quon_thread_stdout_flush();
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // Keystrokes that arrived before the pipe broke are still handled.
    if(pipe_bytes_available(pipe) == 0) quon_event_loop_stop(shell->event_loop);
}

void on_ansi_timeout(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    dispatch(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
    quon_thread_stdout_flush();
}

// Works on the calling thread's stdio, so it must run in the shell thread; it runs at session
// start and again after each command thread ends.
void attach_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, static_cast<QuonEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, static_cast<QuonEventLoopEvent>(0));
}

// Flushes first so the shell's pending output comes before the command's, then clears this
// thread's stdio so the shell writes nothing while a command owns the pipe.
void detach_pipe(CliShell* shell) {
    quon_thread_stdout_flush();
    pipe_detach_from_event_loop(shell->pipe);
    quon_thread_set_stdout_callback(nullptr, nullptr);
    quon_thread_set_stdin_callback(nullptr, nullptr);
}

int32_t cli_shell_thread(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // A pipe already broken ends the session before anything is allocated; the pipe is still freed
    // if that was requested.
    if(pipe_state(shell->pipe) == PipeStateBroken) {
        if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
        return 0;
    }

    // The built-in registry is made per session, with this shell as the context of its commands.
    shell->registries[1] = cli_shell_builtins_alloc(shell);
    CliShellLine* line = new CliShellLine{};
    // history[0] is the line being edited, so one entry exists before anything is typed.
    line->history_entries = 1;
    line->shell = shell;
    CliShellCompletions* completions = new CliShellCompletions{};
    completions->registries[0] = shell->registries[0];
    completions->registries[1] = shell->registries[1];
    completions->shell = shell;
    completions->line = line;
    // The order must match the key sets in dispatch: completions first, line second.
    shell->components[0] = completions;
    shell->components[1] = line;
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = quon_event_loop_alloc();
    shell->ansi_parsing_timer =
        quon_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout, QuonEventLoopTimerTypeOnce, shell);
    attach_pipe(shell);

    QUON_LOG_D(TAG, "Started");
    // Banner and first prompt are printed and flushed before the loop, which runs until exit or a
    // broken pipe stops it.
    shell->motd(shell->callback_context);
    cli_shell_print_prompt(shell);
    quon_thread_stdout_flush();
    quon_event_loop_run(shell->event_loop);
    QUON_LOG_D(TAG, "Stopped");

    // Teardown runs in reverse: the pipe leaves the event loop before the loop is freed, and
    // components are nulled because the shell outlives them.
    detach_pipe(shell);
    quon_event_loop_timer_free(shell->ansi_parsing_timer);
    quon_event_loop_free(shell->event_loop);
    cli_ansi_parser_free(shell->ansi_parser);
    delete completions;
    delete line;
    shell->components[0] = shell->components[1] = nullptr;
    cli_registry_free(shell->registries[1]);
    shell->registries[1] = nullptr;
    if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
    return 0;
}

} // namespace

extern "C" {

// Only creates the thread: registries[0] is the caller's, registries[1] is filled when the thread
// starts. ext_config is kept as a pointer and may be null.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    quon_check(motd);
    quon_check(pipe);
    quon_check(registry);
    CliShell* shell = new CliShell{};
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[0] = registry;
    shell->ext_config = ext_config;
    shell->thread = quon_thread_alloc_ex("CliShell", CLI_SHELL_STACK_SIZE, cli_shell_thread, shell);
    return shell;
}

// Frees the thread handle and the shell, but neither the pipe nor the caller's registry; call it
// only after join.
void cli_shell_free(CliShell* shell) {
    quon_check(shell);
    quon_thread_free(shell->thread);
    delete shell;
}

void cli_shell_start(CliShell* shell) {
    quon_check(shell);
    quon_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    quon_check(shell);
    quon_thread_join(shell->thread);
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    quon_check(shell);
    // The check requires a stopped thread, which holds before start.
    quon_check(quon_thread_get_state(shell->thread) == QuonThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

// Example: "led 1 2" gives name "led" and args "1 2"; with no space, args stays empty. The
// caller's registry is searched before the built-ins, so a "help" of its own wins.
void cli_shell_execute_command(CliShell* shell, const char* command_line) {
    quon_check(shell);
    quon_check(command_line);
    QuonString* name = quon_string_alloc_set_str(command_line);
    QuonString* args = quon_string_alloc();
    const size_t blank = quon_string_search_char(name, ' ', 0);
    if(blank != QUON_STRING_FAILURE) {
        quon_string_set_n(args, name, blank + 1, quon_string_size(name));
        quon_string_left(name, blank);
    }

    CliRegistryCommand command;
    bool found = false;
    for(CliRegistry* registry : shell->registries) {
        if(registry && cli_registry_get_command(registry, name, &command)) {
            found = true;
            break;
        }
    }

    if(!found) {
        quon_printf("\033[31mcould not find command `%s`, try `help`\033[0m", quon_string_get_cstr(name));
    } else if(command.flags & CliCommandFlagUseShellThread) {
        // Runs synchronously, with the shell's stdio still installed.
        command.execute_callback(shell->pipe, args, command.context);
    } else {
        // The command thread owns the pipe until it ends; the shell reads no keys meanwhile.
        detach_pipe(shell);
        CommandRun run{command, shell->pipe, args};
        // The thread is named after the command and gets its registered stack depth. join blocks
        // the shell thread, so no keys are handled until the command returns; name is freed only
        // after the thread.
        QuonThread* thread = quon_thread_alloc_ex(
            quon_string_get_cstr(name), static_cast<uint32_t>(command.stack_depth), command_thread_body, &run);
        quon_thread_start(thread);
        quon_thread_join(thread);
        quon_thread_free(thread);
        attach_pipe(shell);
    }

    quon_string_free(name);
    quon_string_free(args);
}

} // extern "C"
