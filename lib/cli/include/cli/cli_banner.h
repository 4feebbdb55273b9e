#pragma once

// The banner every shell session of the system starts with: the logo, the welcome text and the
// firmware version. Transports pass it to cli_shell_alloc.

#ifdef __cplusplus
extern "C" {
#endif

/// Prints the banner through the calling thread's standard output (a CliShellMotd; the context
/// is not used).
void cli_banner_print(void* context);

#ifdef __cplusplus
}
#endif
