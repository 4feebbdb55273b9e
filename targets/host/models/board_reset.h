#pragma once

// How the program ends or starts over: a system reset runs the program again (same
// arguments, same state folder, the backup registers kept), a power cycle runs it again
// from cold, and power-off or a jump out of the firmware ends it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace board {

/// Name of the environment marker a reset passes to the next run.
constexpr const char* kWarmResetVariable = "KIVO_BOARD_WARM_RESET";

/// Run before the program is replaced or ends (stops the co-processor model and the like).
void set_before_exit_hook(std::function<void()> hook);
[[noreturn]] void system_reset();

/// The board's flash: a file of the state folder holding the installed firmware image, which
/// every reset and power cycle runs. Empty when no board is current.
std::string flash_image_path();
/// Programs the flash with the running program when it holds no image yet (a fresh state
/// folder). False with a reason when the copy fails.
bool flash_program_if_blank(std::string* error);

/// The host updater stage's image: this header stands in for the vector table, the stage
/// program (an executable) follows it.
constexpr char kStageMagic[8] = {'K', 'I', 'V', 'O', 'S', 'T', 'G', '1'};
constexpr size_t kStageHeaderSize = 16; // magic, program size (32-bit little-endian), reserved
/// Starts the image at the start of `sram` (`size` bytes of board memory) as the processor would
/// after loading its vector table: the stage program runs in place of the firmware, with the card
/// image, the flash file, the result file and the firmware's arguments. Does not return; an image
/// without the stage header stops the board as a fault would.
[[noreturn]] void sram_jump(const uint8_t* sram, size_t size);
[[noreturn]] void power_cycle();
[[noreturn]] void end_program(const char* reason, int status);

} // namespace board
