#pragma once

// How the program ends or starts over: a system reset runs the program again (same
// arguments, same state folder, the backup registers kept), a power cycle runs it again
// from cold, and power-off or a jump out of the firmware ends it.

#include <functional>

namespace board {

/// Name of the environment marker a reset passes to the next run.
constexpr const char* kWarmResetVariable = "KIVO_BOARD_WARM_RESET";

/// Run before the program is replaced or ends (stops the co-processor model and the like).
void set_before_exit_hook(std::function<void()> hook);
[[noreturn]] void system_reset();
[[noreturn]] void power_cycle();
[[noreturn]] void end_program(const char* reason, int status);

} // namespace board
