#pragma once

// The simulator's board: options, power-on and the pieces that run beside the firmware
// (board control interface, co-processor model process).
//
// The entry point calls, in this order:
//     board_configure(argc, argv);   // options; --help prints usage and exits
//     board_power_on();              // state folder, models, control socket, co-processor
//     quon_init();
//     quon_hal_init_early();
//     ...

#ifdef __cplusplus
extern "C" {
#endif

/// Parses the simulator's options and remembers argv for the reset re-execution. Prints the
/// usage and exits 0 for --help; prints an error and exits 2 for a bad option.
void board_configure(int argc, char** argv);
/// Creates the state folder and its files, assembles the chip models, hooks the hardware
/// layer to them, and starts the board control interface and the co-processor model. Exits
/// with status 1 and a message when the board cannot be set up.
void board_power_on(void);
/// Stops what board_power_on started (for tests; the simulator never powers down this way).
void board_power_off(void);
/// True when --shell was given (a shell session on the simulator's own terminal).
bool board_shell_requested(void);
/// True when --card-layout was given: a blank SD card gets the device's layout before start.
bool board_card_layout_requested(void);
/// Path of the SD card image in the state folder.
const char* board_sd_image_path(void);
/// Stops the processes that run beside the firmware (co-processor model, USB far end) and
/// leaves the chip models alone, so firmware threads still running are not disturbed. For a
/// host exit while the firmware runs.
void board_stop_side_processes(void);
/// Usage text of the options.
const char* board_usage(void);

#ifdef __cplusplus
}

namespace board {
class VirtualBoard;
class CoprocSupervisor;
/// The powered board and its co-processor supervisor (null while off); for tests and tools.
VirtualBoard* powered_board();
CoprocSupervisor* coproc_supervisor();
} // namespace board
#endif
