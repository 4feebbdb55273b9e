// The "loader" shell command: open an application (through the desktop, which decides when
// the loader switches applications) or stop the running one.

#include "loader.h"

#include <cli/cli.h>
#include <core/record.h>
#include <core/thread.h>
#include <desktop.h>

namespace {

void print_usage() {
    quon_printf("Usage:\r\n");
    quon_printf("loader <cmd> <args>\r\n");
    quon_printf("Cmd list:\r\n");
    quon_printf("\topen <Application Name:string>\t - Open application by name\r\n");
    quon_printf("\tkill\t - Kill the current application\r\n");
}

// The first token, which may be quoted, is the application name. Whatever remains after trimming
// becomes the application's arguments, or null when nothing is left.
void loader_cli_open(QuonString* args) {
    QuonString* name = quon_string_alloc();
    if(!args_read_probably_quoted_string_and_trim(args, name)) {
        quon_printf("No application provided\r\n");
        quon_string_free(name);
        return;
    }
    quon_string_trim(args, " \r\n\t");
    // The pointer refers into args, so it is valid only while args is unchanged, which holds until
    // this function returns.
    const char* app_args = quon_string_empty(args) ? nullptr : quon_string_get_cstr(args);

    // The desktop decides when the running application makes way; this only queues the request.
    Desktop* desktop = static_cast<Desktop*>(quon_record_open(RECORD_DESKTOP));
    // The request goes to the desktop rather than to loader_start, so this function does not
    // report the loader's status.
    if(!desktop_replace_current_app(desktop, quon_string_get_cstr(name), app_args)) {
        quon_printf("Failed to launch %s", quon_string_get_cstr(name));
    }
    // The desktop record is closed on both the success and the failure path, balancing the open
    // above.
    quon_record_close(RECORD_DESKTOP);
    quon_string_free(name);
}

void loader_cli_kill(Loader* loader) {
    // LoaderStatusOk means only that the exit signal was accepted. The application may still be
    // running and is reclaimed later, when its thread stops.
    switch(loader_stop(loader)) {
    case LoaderStatusOk: quon_printf("App stopped successfully\r\n"); break;
    case LoaderStatusErrorAppNotRunning: quon_printf("No app running\r\n"); break;
    // This status comes from quon_thread_signal returning false for the exit signal.
    case LoaderStatusErrorInternal: quon_printf("Failed to stop: update app to support signals\r\n"); break;
    default: quon_printf("Failed to stop: unexpected loader status"); break;
    }
}

} // namespace

extern "C" void loader_cli_command(PipeSide* pipe, QuonString* args, void* context) {
    (void)pipe;
    (void)context;
    // The loader record is opened for every subcommand and closed once at the end, even though
    // only "kill" uses it.
    Loader* loader = static_cast<Loader*>(quon_record_open(RECORD_LOADER));
    QuonString* command = quon_string_alloc();
    // A missing subcommand and an unknown one both fall through to the usage text.
    if(!args_read_string_and_trim(args, command)) {
        print_usage();
    } else if(quon_string_equal_str(command, "open")) {
        loader_cli_open(args);
    } else if(quon_string_equal_str(command, "kill")) {
        loader_cli_kill(loader);
    } else {
        print_usage();
    }
    quon_string_free(command);
    quon_record_close(RECORD_LOADER);
}
