#pragma once

// The three addresses of the DHCP pool, derived from the device's own address.

#include "usb_network.h"

#include <dhcp_server_core.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USB_NETWORK_POOL_SIZE 3
#define USB_NETWORK_LEASE_SECONDS 86400

/// Fills `entries` (macs cleared): the first three octets of `device`, the last one counting on
/// from the device's, skipping the device's own and 0, wrapping from 255 to 0.
void usb_network_pool_compute(const UsbNetworkIp* device, dhcp_entry_t entries[USB_NETWORK_POOL_SIZE]);

#ifdef __cplusplus
}
#endif
