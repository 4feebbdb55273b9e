#pragma once

// The DHCP server on one lwIP interface (UDP port `config->port`). Call with the stack's core
// lock held (or on the stack's thread).

#include <dhcp_server/dhcp_server_core.h>

#ifdef __cplusplus
extern "C" {
#endif

struct netif;

/// Most answers kept while answers are held back (the newest per client).
#define DHCP_SERVER_HELD_MAX 4

/// Starts serving `config` (kept by reference) on `netif`; false when the port cannot be bound.
bool dhcp_server_start(struct netif* netif, dhcp_config_t* config);
void dhcp_server_stop(void);

/// While `hold` is true, answers are kept instead of sent: for each client only its newest,
/// at most DHCP_SERVER_HELD_MAX of them (the oldest give way). Releasing the hold sends the
/// kept answers in the order they were made. Used to give a client its address only once the
/// link's other services can answer it.
void dhcp_server_hold_replies(bool hold);

#ifdef __cplusplus
}
#endif
