// The stage runs without the core runtime (no threads, no heap of its own, no log outputs). The
// libraries it shares with the firmware (the Kermit sender) log and check through the core's
// calls: here they print as the stage's own lines, and a failed check ends the stage. Defining
// them here also keeps the rest of the core runtime out of the stage image.

#include <core/check.h>
#include <core/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void put_line(const std::string& text) {
    const std::string line = "[stage] " + text + "\r\n";
    ssize_t ignored = write(STDOUT_FILENO, line.data(), line.size());
    (void)ignored;
}

} // namespace

extern "C" {

void quon_log_print_format(QuonLogLevel level, const char* tag, const char* format, ...) {
    // Errors, warnings and information, as the firmware's default level shows them.
    if(level == QuonLogLevelDefault || level > QuonLogLevelInfo) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    put_line(std::string(tag) + ": " + text);
}

void __quon_crash_implementation(const char* message) {
    put_line(std::string("crash: ") + (message == QUON_CRASH_MESSAGE_CHECK    ? "check failed"
                                       : message == QUON_CRASH_MESSAGE_ASSERT ? "assertion failed"
                                       : message != nullptr                   ? message
                                                                              : "Fatal Error"));
    std::abort();
}

} // extern "C"
