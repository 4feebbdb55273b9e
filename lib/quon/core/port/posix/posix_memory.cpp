// Heap region and heap trace mode of the board, the halt after a crash report and the parking
// of a thread that must never run again.

#include <core/port/quon_port.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

constexpr size_t kDefaultHeapSize = 2 * 1024 * 1024;

std::atomic<size_t> heap_size{kDefaultHeapSize};
std::atomic<bool> heap_handed_out{false};
void* heap_start = nullptr;
std::atomic<int> track_mode{QuonPortHeapTrackModeNone};

} // namespace

extern "C" {

void quon_port_heap_region(void** start, size_t* size) {
    // The first call happens on the first allocation, before any other thread exists.
    if(!heap_handed_out.load(std::memory_order_acquire)) {
        void* region = mmap(nullptr, heap_size.load(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if(region == MAP_FAILED) abort();
        heap_start = region;
        heap_handed_out.store(true, std::memory_order_release);
    }
    *start = heap_start;
    *size = heap_size.load();
}

void quon_port_heap_set_size(size_t size) {
    if(heap_handed_out.load()) abort();
    heap_size = size;
}

QuonPortHeapTrackMode quon_port_heap_track_mode(void) {
    return QuonPortHeapTrackMode(track_mode.load());
}

void quon_port_heap_set_track_mode(QuonPortHeapTrackMode mode) {
    track_mode = mode;
}

void quon_port_halt(void) {
    const char* wait = getenv("QUON_WAIT_DEBUGGER");
    if(wait && strcmp(wait, "1") == 0) {
        char line[96];
        int length = snprintf(line, sizeof(line), "\r\nHalted: attach a debugger to pid %d\r\n", int(getpid()));
        if(length > 0) {
            ssize_t ignored = write(STDERR_FILENO, line, size_t(length));
            (void)ignored;
        }
        while(true) pause();
    }
    _exit(QUON_PORT_CRASH_EXIT_STATUS);
}

void quon_port_park(void) {
    for(;;) pause();
}

} // extern "C"
