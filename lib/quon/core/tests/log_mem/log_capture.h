#pragma once

// Log outputs for tests: one that records every write separately, and one that sends the
// log to stderr so death tests can match the crash report.

#include <core/log.h>

#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

struct LogCapture {
    std::mutex mutex;
    std::vector<std::string> writes;

    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->writes.emplace_back(reinterpret_cast<const char*>(data), size);
    }

    QuonLogHandler handler() { return {callback, this}; }

    std::string joined() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for(const auto& write : writes) all += write;
        return all;
    }
};

inline void log_to_stderr(const uint8_t* data, size_t size, void*) {
    ssize_t written = write(STDERR_FILENO, data, size);
    (void)written;
}

/// Fresh log (level Info, no outputs) writing to stderr: the first step of a death test body.
inline void log_init_to_stderr() {
    quon_log_init();
    quon_log_add_handler({log_to_stderr, nullptr});
}
