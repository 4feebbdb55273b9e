#pragma once

// Keeps a sender to the line rate of a serial wire: a byte takes 10 bit times (start, 8 data,
// stop). The board's lines are sockets that would otherwise deliver a burst at once, faster
// than the receiving UART's FIFO and flow control allow.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace coproc {

class LinePacer {
public:
    explicit LinePacer(uint32_t baud) : ns_per_byte_(10.0e9 / baud) {}

    /// Waits until the wire is free, then books it for `bytes`.
    void send(size_t bytes) {
        auto now = std::chrono::steady_clock::now();
        if(free_at_ > now)
            std::this_thread::sleep_until(free_at_);
        else
            free_at_ = now;
        free_at_ += std::chrono::nanoseconds(static_cast<int64_t>(ns_per_byte_ * static_cast<double>(bytes)));
    }

private:
    double ns_per_byte_;
    std::chrono::steady_clock::time_point free_at_{};
};

} // namespace coproc
