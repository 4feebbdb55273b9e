// Time on the host: the tick, microseconds and the cycle counter all derive from the
// monotonic clock, counted from the first use by the port (start-up).

#include "posix_task.h"

#include <algorithm>
#include <chrono>

namespace quon::port {

namespace {

uint64_t raw_monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ULL + uint64_t(now.tv_nsec);
}

// Set during static initialisation so the tick starts near zero at program start.
const uint64_t start_ns = raw_monotonic_ns();

} // namespace

uint64_t monotonic_us() {
    return (raw_monotonic_ns() - start_ns) / 1000ULL;
}

bool wait_until_us(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint64_t deadline_us) {
    if(deadline_us == UINT64_MAX) {
        condition.wait(lock);
        return true;
    }
    uint64_t now = monotonic_us();
    if(now >= deadline_us) return false;
    condition.wait_for(lock, std::chrono::microseconds(deadline_us - now));
    return monotonic_us() < deadline_us;
}

bool spin_for_change(const std::atomic<uint64_t>& counter, uint64_t seen, std::unique_lock<std::mutex>& lock,
                     uint64_t deadline_us) {
    // Long enough to cover a reply from a thread running on another core, short enough that an
    // idle wait costs next to nothing.
    constexpr uint64_t kSpinUs = 50;
    const uint64_t start = monotonic_us();
    const uint64_t until = std::min(deadline_us, start + kSpinUs);
    lock.unlock();
    bool changed = false;
    for(uint32_t round = 0;; round++) {
        if(counter.load(std::memory_order_acquire) != seen) {
            changed = true;
            break;
        }
        if((round & 63) == 63 && monotonic_us() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
    return changed || counter.load(std::memory_order_acquire) != seen;
}

} // namespace quon::port

using namespace quon::port;

extern "C" {

uint32_t quon_port_get_tick(void) {
    return uint32_t(monotonic_us() / 1000ULL);
}

uint64_t quon_port_get_us(void) {
    return monotonic_us();
}

uint32_t quon_port_get_cycles(void) {
    uint64_t ns = raw_monotonic_ns() - start_ns;
    return uint32_t(ns * (QUON_PORT_CORE_CLOCK_HZ / 1000000U) / 1000ULL);
}

void quon_port_delay_us(uint32_t us) {
    const uint64_t end = monotonic_us() + us;
    while(monotonic_us() < end) {
        // Spin: a delay must also work where sleeping is not allowed.
    }
}

uint64_t quon_port_deadline(uint32_t timeout) {
    if(timeout == UINT32_MAX) return UINT64_MAX;
    return monotonic_us() + uint64_t(timeout) * 1000ULL;
}

void quon_port_sleep_ticks(uint32_t ticks) {
    BlockedScope blocked;
    const uint64_t end_ns = raw_monotonic_ns() + uint64_t(ticks) * 1000000ULL;
    timespec until;
    until.tv_sec = time_t(end_ns / 1000000000ULL);
    until.tv_nsec = long(end_ns % 1000000000ULL);
    while(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
        // Interrupted by a signal: sleep on until the end.
    }
}

} // extern "C"
