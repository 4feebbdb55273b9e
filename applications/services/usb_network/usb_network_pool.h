#pragma once

// The three addresses of the DHCP pool, derived from the device's own address.

#include "usb_network.h"

#include <dhcp_server/dhcp_server_core.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USB_NETWORK_POOL_SIZE 3
#define USB_NETWORK_LEASE_SECONDS 86400

/// Fills `entries` (bookkeeping cleared, lease USB_NETWORK_LEASE_SECONDS) and returns how many
/// it filled (fewer than three only in a subnet too small for them). The addresses keep the
/// first three octets of `device`; the last one counts on from the device's, wrapping from 255
/// to 0, and skips 0, the device's own address and every address that is not a host address of
/// the device's subnet under `netmask`: outside it, or its network or broadcast address.
size_t usb_network_pool_compute(const UsbNetworkIp* device, const UsbNetworkIp* netmask,
                                dhcp_entry_t entries[USB_NETWORK_POOL_SIZE]);

#ifdef __cplusplus
}
#endif
