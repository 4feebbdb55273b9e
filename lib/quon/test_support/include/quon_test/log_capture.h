#pragma once

// Collecting what the log prints, for tests that check log lines.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace quon_test {

/// The log's output between start() and stop(); any thread may print meanwhile.
class LogCapture {
public:
    void start();
    void stop();
    /// What was printed since the last take(), and clears it.
    std::string take();

private:
    static void on_log(const uint8_t* data, size_t size, void* context);
    std::mutex mutex_;
    std::string text_;
};

} // namespace quon_test
