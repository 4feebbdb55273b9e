#pragma once

// The DHCP server on one lwIP interface (UDP port `config->port`). Call with the stack's core
// lock held (or on the stack's thread).

#include "dhcp_server_core.h"

#ifdef __cplusplus
extern "C" {
#endif

struct netif;

/// Starts serving `config` (kept by reference) on `netif`; false when the port cannot be bound.
bool dhcp_server_start(struct netif* netif, dhcp_config_t* config);
void dhcp_server_stop(void);

#ifdef __cplusplus
}
#endif
