#pragma once

// The USB network service: the TCP/IP stack for the whole system, the USB network adapter with
// its DHCP server, multicast DNS name and throughput-test server. Record "usb_network".

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_USB_NETWORK "usb_network"

typedef struct {
    uint8_t a, b, c, d;
} UsbNetworkIp;

typedef struct {
    UsbNetworkIp ip;
    UsbNetworkIp netmask;
    UsbNetworkIp gateway;
} UsbNetworkAddress;

typedef struct UsbNetwork UsbNetwork;

/// True when the IPv4 address at `addr` (network order) is one the DHCP server hands out.
bool usb_network_is_dhcp_addr(UsbNetwork* usb_network, const void* addr);

/// Give / take away the calling thread's semaphore of the stack's sequential API; a thread
/// that uses sockets calls the first before its first socket call.
void usb_network_thread_init(UsbNetwork* usb_network);
void usb_network_thread_cleanup(UsbNetwork* usb_network);

const char* usb_network_settings_get_hostname(void);
void usb_network_settings_get_address(UsbNetworkAddress* address);
/// The base MAC (the computer's side of the link is told this one).
const uint8_t* usb_network_settings_get_mac_address(void);

/// Service entry (thread "USBSrv").
int32_t usb_srv(void* p);

#ifdef __cplusplus
}
#endif
