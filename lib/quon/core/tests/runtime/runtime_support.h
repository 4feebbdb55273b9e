#pragma once

// Helpers for the runtime tests: running code in a QuonThread or in interrupt context, and
// waiting for a condition with a bound.

#include <core/kernel.h>
#include <core/port/quon_port.h>
#include <core/thread.h>

#include <functional>
#include <string>

namespace runtime_test {

/// Runs `body` in a new QuonThread named `name`, joins and frees it; returns its return code.
int32_t run_in_thread(std::function<int32_t()> body, const char* name = "TestThread", size_t stack = 4096);

/// Starts `body` in a new QuonThread (caller joins and frees).
QuonThread* start_thread(std::function<int32_t()>* body, const char* name = "TestThread", size_t stack = 4096);

/// Runs `body` synchronously in interrupt context.
void run_in_isr(std::function<void()> body);

/// Polls `condition` every millisecond for up to `limit_ms`; true once it holds.
bool wait_for(std::function<bool()> condition, uint32_t limit_ms = 5000);

} // namespace runtime_test
