#pragma once

// Clean termination of the simulator on SIGINT and SIGTERM.

/// Blocks SIGINT and SIGTERM in the calling thread; threads created afterwards inherit the mask.
void host_signals_block(void);

/// Starts the thread that waits for SIGINT/SIGTERM, lets the board release what it holds
/// (terminal mode, child processes), flushes the output and exits with status 0.
void host_signals_start_handler(void);
