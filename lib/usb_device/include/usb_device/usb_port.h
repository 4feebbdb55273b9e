#pragma once

// What the USB device side needs from the board it runs on: the bus below the device
// (provided by the target; on the virtual board it is the USB cable to the computer model).

#include <usb_device/usb_device.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Addresses of the link, for a bus whose far end needs them (the simulated computer takes
/// `host_ip`, the first address the device's DHCP server hands out).
typedef struct {
    uint8_t device_ip[4];
    uint8_t netmask[4];
    uint8_t host_ip[4];
} UsbPortNetworkHint;

/// The bus callbacks for usb_device_alloc.
UsbDeviceBus usb_port_bus(void);
/// Connects `device` to the bus (called once, from the thread that will run usb_port_task).
void usb_port_init(UsbDevice* device, const UsbPortNetworkHint* hint);
/// The USB controller's interrupt: wakes usb_port_task.
void usb_port_irq_handler(void* context);
/// Waits for bus activity and serves it (control requests, frames, bus events); call in a loop.
void usb_port_task(UsbDevice* device);

#ifdef __cplusplus
}
#endif
