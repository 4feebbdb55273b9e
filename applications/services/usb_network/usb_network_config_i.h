#pragma once

// The parts of the USB network that need no TCP/IP stack (tested on their own): the settings,
// host name and address, from defaults and the optional file
// "/ext/data/settings/usb_network_settings.json"; and the DHCP pool derived from the address.

#include "usb_network.h"

#include <dhcp_server/dhcp_server_core.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USB_NETWORK_SETTINGS_PATH "/ext/data/settings/usb_network_settings.json"
#define USB_NETWORK_HOSTNAME_MAX 63

typedef struct {
    char hostname[USB_NETWORK_HOSTNAME_MAX + 1];
    UsbNetworkAddress address;
} UsbNetworkSettings;

/// Host name "kivobar", ip 10.0.4.20, netmask 255.255.255.0, gateway 0.0.0.0.
void usb_network_settings_set_defaults(UsbNetworkSettings* settings);
/// Applies the JSON text: each key present and valid replaces its value. False (nothing
/// changed) when the text is not a JSON object.
bool usb_network_settings_apply_json(UsbNetworkSettings* settings, const char* text, size_t length);
/// Parses "a.b.c.d" with every part 0..255 (decimal digits only); false otherwise.
bool usb_network_parse_ip(const char* text, UsbNetworkIp* ip);

/// True for a netmask of contiguous ones that leaves at least two host bits (a subnet with
/// room for the device and a client besides its network and broadcast addresses).
bool usb_network_netmask_valid(const UsbNetworkIp* netmask);

/// Defaults, then the settings file through the storage service (logging what went wrong).
void usb_network_settings_load(UsbNetworkSettings* settings);

/// The process-wide settings (read once at start, then only read).
UsbNetworkSettings* usb_network_settings_global(void);

// The three addresses of the DHCP pool, derived from the device's own address.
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
