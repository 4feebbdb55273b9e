#pragma once

// The TCP shell server: every TCP client on port 23 gets its own shell session.

#ifdef __cplusplus
extern "C" {
#endif

/// Start hook: waits for the TCP/IP stack (record "usb_network") and starts listening.
void cli_socket_on_system_start(void);

#ifdef __cplusplus
}
#endif
