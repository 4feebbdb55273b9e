// The C library's standard output routed through a hook (glibc's fopencookie), and the raw
// console write for writers outside the core runtime.

#include <core/port/quon_port.h>

#include <unistd.h>

#include <cstdio>

namespace {

QuonPortStdoutWrite stdout_hook = nullptr;

ssize_t routed_stdout_write(void*, const char* data, size_t size) {
    stdout_hook(data, size);
    return ssize_t(size);
}

} // namespace

extern "C" {

bool quon_port_stdout_route(QuonPortStdoutWrite hook) {
    stdout_hook = hook;
    cookie_io_functions_t functions = {nullptr, routed_stdout_write, nullptr, nullptr};
    FILE* routed = fopencookie(nullptr, "w", functions);
    if(routed == nullptr) return false;
    // Unbuffered: every write reaches the hook in the thread that made it, so lines of
    // different threads never mix in a shared buffer.
    setvbuf(routed, nullptr, _IONBF, 0);
    stdout = routed;
    return true;
}

void quon_port_console_write(const char* data, size_t size) {
    size_t written = 0;
    while(written < size) {
        ssize_t result = write(STDOUT_FILENO, data + written, size - written);
        if(result <= 0) break;
        written += size_t(result);
    }
}

} // extern "C"
