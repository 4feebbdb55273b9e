#pragma once

// A shell session for the person at the simulator's terminal: the terminal is put in raw mode
// and connected to a shell over a pipe, with the same banner and command registry ("cli") as
// the remote shells.

#ifdef __cplusplus
extern "C" {
#endif

/// Returns at once. A host thread waits for record "cli", then runs the session; when the
/// session ends (exit, Ctrl+D, end of input) the terminal is restored and the process is sent
/// SIGTERM, so it ends as the simulator ends on that signal (status 0). The terminal is also
/// restored on SIGINT and SIGTERM.
void host_terminal_shell_start(void);

/// Puts the terminal back in the mode it had before the session; does nothing when no session
/// changed it. Safe to call from the thread that ends the program.
void host_terminal_restore(void);

#ifdef __cplusplus
}
#endif
