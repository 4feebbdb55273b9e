// Probe for the C library hooks of the firmware program: `abort` and `assert` must end in the
// crash report. Run with "abort" or "assert"; the ctest entries match the report's first line.

#include <core/log.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void log_to_stderr(const uint8_t* data, size_t size, void*) {
    ssize_t written = write(STDERR_FILENO, data, size);
    (void)written;
}

} // namespace

int main(int argc, char** argv) {
    quon_log_init();
    quon_log_add_handler({log_to_stderr, nullptr});
    if(argc > 1 && strcmp(argv[1], "abort") == 0) abort();
    if(argc > 1 && strcmp(argv[1], "assert") == 0) {
        const int answer = argc;
        assert(answer == 42);
    }
    return 0;
}
