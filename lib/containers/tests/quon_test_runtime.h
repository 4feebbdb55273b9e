#pragma once

// Brings the core runtime up once per test program: initialisation, the scheduler's own tasks,
// and the finished-thread reaper that the Init thread runs on the device.

#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>
#include <quon.h>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

class QuonTestRuntime : public ::testing::Environment {
public:
    void SetUp() override {
        static bool started = false;
        if(started) return;
        started = true;
        quon_init();
        // Crash reports and warnings go to stderr so a failing run explains itself.
        quon_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                  ssize_t written = write(STDERR_FILENO, data, size);
                                  (void)written;
                              },
                              nullptr});
        quon_kernel_start();
        std::thread([] { quon_background(); }).detach();
    }
};

/// Registers the runtime environment; include from exactly one source of a test program.
#define QUON_TEST_RUNTIME()                                                                          \
    [[maybe_unused]] static ::testing::Environment* const quon_test_runtime_env_ =                   \
        ::testing::AddGlobalTestEnvironment(new QuonTestRuntime)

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
