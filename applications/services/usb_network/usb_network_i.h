#pragma once

// The service object behind record "usb_network", and the pieces shared by the service's
// source files.

#include "usb_network.h"
#include "usb_network_config_i.h"

#include <dhcp_server/dhcp_server_core.h>
#include <usb_device/usb_device.h>

#include <lwip/netif.h>

struct UsbNetwork {
    struct netif netif_data;
    struct netif* netif;
    dhcp_config_t dhcp_config;
    dhcp_entry_t dhcp_entries[USB_NETWORK_POOL_SIZE];
    size_t dhcp_entry_count; // at least 1 (the settings refuse netmasks without room)
    UsbDevice* usb_device;
    bool link_mounted; // as last seen by the USB thread
};

/// Interface set-up, run on the stack's thread (tcpip_callback).
void usb_network_netif_setup(void* context);
/// Link output of the interface: the frame without the stack's padding to the USB device, or
/// ERR_USE ("in use", the buffer left as it was) when the device cannot take it now.
err_t usb_network_link_output(struct netif* netif, struct pbuf* p);
/// The computer has (again) configured the device: the link is new to the host name, so it is
/// claimed anew, and clients get their addresses once it is (run on the stack's thread).
void usb_network_link_mounted(void* context);
/// Frames from the computer (called on the USB thread).
void usb_network_frame_received(const uint8_t* frame, size_t length, void* context);
/// Takes the base MAC from the hardware layer (once, at start).
void usb_network_settings_read_mac_address(void);
