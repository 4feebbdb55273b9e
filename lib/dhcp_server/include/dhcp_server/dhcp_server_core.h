#pragma once

// A small DHCP server for a point-to-point link: a fixed table of addresses, each offered to
// and then leased by one client hardware address at a time. This part turns a request message
// into a reply message and keeps the table's bookkeeping on a millisecond clock given by the
// caller; dhcp_server.h sends and receives the messages over lwIP's UDP API.
//
// Bookkeeping:
// - An offer holds its address for DHCP_SERVER_OFFER_HOLD_MS. Clients ask for an offered
//   address within milliseconds; a client that never does (or a burst of clients that only
//   send DISCOVER) must not keep the address from the others.
// - A lease holds its address for the entry's lease time, counted from the last ACK; a
//   renewal starts it again. Once it runs out the address is free again.
// - A declined address (another host on the link uses it) is offered to nobody for
//   DHCP_SERVER_DECLINE_HOLD_MS. Long enough not to hand the conflict straight back, short
//   enough that a table of three addresses recovers when the other host goes away.
// - An address that became free remembers its last client, which gets it back first.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHCP_SERVER_OFFER_HOLD_MS 5000u
#define DHCP_SERVER_DECLINE_HOLD_MS 600000u

typedef enum {
    DhcpEntryFree = 0,     // available (`mac`: the last client, or all zero)
    DhcpEntryOffered = 1,  // offered to `mac` until `until_ms`
    DhcpEntryLeased = 2,   // leased to `mac` until `until_ms`
    DhcpEntryDeclined = 3, // in use by another host; nobody gets it until `until_ms`
} DhcpEntryState;

typedef struct {
    uint8_t mac[6];    // client the address is offered or leased to (see `state`)
    uint8_t addr[4];   // the address, dotted order
    uint32_t lease;    // lease time in seconds
    uint8_t state;     // DhcpEntryState; all-zero entries are free
    uint64_t until_ms; // end of the offer, lease or decline hold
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
    DhcpServerResultReply = 1,   // `reply` holds the answer, to be sent to `reply_to`, client port
    DhcpServerResultInvalid = 2, // malformed message, dropped
} DhcpServerResult;

#define DHCP_SERVER_REPLY_MAX 576

/// Handles one message received on the server port at time `now_ms` (a millisecond clock that
/// never wraps). `server_ip` and `netmask` are the server's own interface address and mask.
/// `reply` must hold DHCP_SERVER_REPLY_MAX bytes; `reply_to` receives the destination: the
/// client's own address when it has one (ciaddr), otherwise the broadcast address.
DhcpServerResult dhcp_server_handle(dhcp_config_t* config, const uint8_t server_ip[4], const uint8_t netmask[4],
                                    uint64_t now_ms, const uint8_t* request, size_t request_length, uint8_t* reply,
                                    size_t* reply_length, uint8_t reply_to[4]);

/// Frees the entries whose offer, lease or decline hold has run out by `now_ms`
/// (dhcp_server_handle does this first itself).
void dhcp_server_expire(dhcp_config_t* config, uint64_t now_ms);

#ifdef __cplusplus
}
#endif
