#pragma once

// A small DHCP server for a point-to-point link: a fixed table of addresses, each bound to the
// first client hardware address that asks for it. This part only turns a request message into
// a reply message; dhcp_server.h sends and receives them over lwIP's UDP API.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t mac[6];   // client bound to this address (all zero: free)
    uint8_t addr[4];  // the address, dotted order
    uint32_t lease;   // lease time in seconds
} dhcp_entry_t;

typedef struct {
    uint8_t router[4]; // 0.0.0.0: no router option
    uint16_t port;     // server port (67)
    uint8_t dns[4];    // 0.0.0.0: no DNS server option
    const char* domain;
    int num_entry;
    dhcp_entry_t* entries;
} dhcp_config_t;

typedef enum {
    DhcpServerResultNoReply = 0, // nothing to send (not for us, or dropped)
    DhcpServerResultReply = 1,   // `reply` holds the answer, to be broadcast to the client port
    DhcpServerResultInvalid = 2, // malformed message, dropped
} DhcpServerResult;

#define DHCP_SERVER_REPLY_MAX 576

/// Handles one message received on the server port. `server_ip` and `netmask` are the
/// server's own interface address and mask. `reply` must hold DHCP_SERVER_REPLY_MAX bytes.
DhcpServerResult dhcp_server_handle(dhcp_config_t* config, const uint8_t server_ip[4], const uint8_t netmask[4],
                                    const uint8_t* request, size_t request_length, uint8_t* reply,
                                    size_t* reply_length);

#ifdef __cplusplus
}
#endif
