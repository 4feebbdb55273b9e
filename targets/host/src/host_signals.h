#pragma once

// Clean termination of the simulator on SIGINT and SIGTERM.

/// Blocks SIGINT and SIGTERM in the calling thread; threads created afterwards inherit the mask.
void host_signals_block(void);

/// Starts the thread that waits for SIGINT/SIGTERM, restores the terminal, stops the processes
/// beside the firmware (leaving the chip models to the firmware threads still running),
/// flushes the output and exits with status 0.
void host_signals_start_handler(void);
