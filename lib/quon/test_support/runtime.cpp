// Bring-up of the core runtime for test programs and the helpers of quon_test/runtime.h.

#include <quon_test/runtime.h>

#include <core/fault.h>
#include <core/log.h>
#include <core/port/quon_port.h>
#include <core/record.h>

#include <unistd.h>

#include <mutex>
#include <thread>

namespace quon_test {

namespace {

// Gets every log piece once the runtime is up and writes the bytes straight to the standard error
// descriptor; the count written is not checked.
void log_to_stderr(const uint8_t* data, size_t size, void*) {
    ssize_t written = write(STDERR_FILENO, data, size);
    (void)written;
}

} // namespace

void runtime_start(Faults faults) {
    static std::once_flag started;
    // Runs once per process however many tests call runtime_start, so only the first call's faults
    // value counts. The order is threads, logging, the stderr handler and records, fault handling
    // only for Faults::Report, then the kernel, then a detached thread running quon_thread_scrub.
    std::call_once(started, [faults] {
        quon_thread_init();
        quon_log_init();
        quon_log_add_handler(QuonLogHandler{log_to_stderr, nullptr});
        quon_record_init();
        if(faults == Faults::Report) quon_fault_init();
        quon_kernel_start();
        std::thread([] { quon_thread_scrub(); }).detach();
    });
}

} // namespace quon_test

namespace runtime_test {

namespace {

// Trampoline for quon_thread_alloc_ex: the context is a std::function<int32_t()> pointer, and its
// result is what the thread body returns.
int32_t call_body(void* context) {
    return (*static_cast<std::function<int32_t()>*>(context))();
}

void call_isr(void* context) {
    (*static_cast<std::function<void()>*>(context))();
}

} // namespace

// Neither joins nor frees the thread. Only the address of body is passed, so the caller must keep
// it alive until the thread ends.
QuonThread* start_thread(std::function<int32_t()>* body, const char* name, size_t stack) {
    QuonThread* thread = quon_thread_alloc_ex(name, uint32_t(stack), call_body, body);
    quon_thread_start(thread);
    return thread;
}

int32_t run_in_thread(std::function<int32_t()> body, const char* name, size_t stack) {
    // body lives on this frame, which is why the thread is joined before the function returns.
    QuonThread* thread = start_thread(&body, name, stack);
    quon_thread_join(thread);
    const int32_t result = quon_thread_get_return_code(thread);
    quon_thread_free(thread);
    return result;
}

void run_as_app(const char* appid, std::function<void()> body, const char* name, size_t stack) {
    // Captures body by reference; this is valid because the thread is joined before run_as_app
    // returns.
    std::function<int32_t()> wrapped = [&body] {
        body();
        return 0;
    };
    QuonThread* thread = quon_thread_alloc_ex(name, uint32_t(stack), call_body, &wrapped);
    quon_thread_set_appid(thread, appid);
    quon_thread_start(thread);
    quon_thread_join(thread);
    quon_thread_free(thread);
}

void run_in_isr(std::function<void()> body) {
    // body is passed by address, so it must outlive the call.
    quon_port_isr_run_named(call_isr, &body, "TestIsr", 42);
}

// Checks once, then waits one tick after each failed check. With limit_ms 3 it checks at waited 0
// to 3, then once more after the loop: five checks in all.
bool wait_for(std::function<bool()> condition, uint32_t limit_ms) {
    for(uint32_t waited = 0; waited <= limit_ms; waited++) {
        if(condition()) return true;
        quon_delay_tick(1);
    }
    return condition();
}

} // namespace runtime_test
