#pragma once

// Bringing up the core runtime in a test program, and running test code where the runtime
// expects its callers: in a QuonThread or in interrupt context.

#include <core/kernel.h>
#include <core/port/quon_port.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <functional>

namespace quon_test {

/// What the bring-up installs besides the runtime itself.
enum class Faults {
    Default, // processor faults end the program as the host reports them
    Report,  // processor faults end in the fault and crash report, as in the firmware
};

/// Brings the core runtime up once per test program, as the firmware's start-up does: thread
/// subsystem, log (copied to stderr, so a failing run explains itself and death tests can match
/// crash reports), records, the scheduler's own tasks, and the reaper of finished threads that
/// the Init thread runs on the device. Later calls do nothing.
void runtime_start(Faults faults = Faults::Default);

/// A test environment that calls runtime_start(faults) before the first test.
class RuntimeEnvironment : public ::testing::Environment {
public:
    explicit RuntimeEnvironment(Faults faults = Faults::Default) : faults_(faults) {}
    void SetUp() override { runtime_start(faults_); }

private:
    Faults faults_;
};

} // namespace quon_test

/// Registers the runtime environment with fault reports; use in exactly one source of a test
/// program.
#define QUON_TEST_RUNTIME()                                                                                            \
    [[maybe_unused]] static ::testing::Environment* const quon_test_runtime_env_ =                                     \
        ::testing::AddGlobalTestEnvironment(new ::quon_test::RuntimeEnvironment(::quon_test::Faults::Report))

/// Runs `body` in a QuonThread (many runtime calls need a QuonThread as caller) and waits for it.
template <typename Body>
inline int32_t run_in_quon_thread(Body body, uint32_t stack = 8192) {
    struct Holder {
        Body* body;
        static int32_t entry(void* context) {
            (*static_cast<Holder*>(context)->body)();
            return 0;
        }
    } holder{&body};
    QuonThread* thread = quon_thread_alloc_ex("TestBody", stack, Holder::entry, &holder);
    quon_thread_start(thread);
    quon_thread_join(thread);
    const int32_t ret = quon_thread_get_return_code(thread);
    quon_thread_free(thread);
    return ret;
}

namespace runtime_test {

/// Runs `body` in a new QuonThread named `name`, joins and frees it; returns its return code.
int32_t run_in_thread(std::function<int32_t()> body, const char* name = "TestThread", size_t stack = 4096);

/// Starts `body` in a new QuonThread (caller joins and frees).
QuonThread* start_thread(std::function<int32_t()>* body, const char* name = "TestThread", size_t stack = 4096);

/// Runs `body` in a new QuonThread named `name` with the application id `appid` (so that its
/// "/data" is that application's folder), joins and frees it.
void run_as_app(const char* appid, std::function<void()> body, const char* name = "TestThread", size_t stack = 16384);

/// Runs `body` synchronously in interrupt context.
void run_in_isr(std::function<void()> body);

/// Polls `condition` every millisecond for up to `limit_ms`; true once it holds.
bool wait_for(std::function<bool()> condition, uint32_t limit_ms = 5000);

} // namespace runtime_test
