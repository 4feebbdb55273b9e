/*
 * Collects log output in memory. start registers on_log with this object as context, on_log
 * appends each piece under the mutex, and take hands back the text so far. stop passes the same
 * pair to remove the handler.
 */
#include <quon_test/log_capture.h>

#include <core/log.h>

#include <utility>

namespace quon_test {

void LogCapture::start() {
    quon_log_add_handler(QuonLogHandler{on_log, this});
}

void LogCapture::stop() {
    quon_log_remove_handler(QuonLogHandler{on_log, this});
}

std::string LogCapture::take() {
    std::lock_guard lock(mutex_);
    // Swaps in an empty string, so each piece of text is returned by only one take.
    return std::exchange(text_, {});
}

void LogCapture::on_log(const uint8_t* data, size_t size, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard lock(self->mutex_);
    self->text_.append(reinterpret_cast<const char*>(data), size);
}

} // namespace quon_test
