#pragma once

// The USB device side of the network adapter: answers control requests (standard descriptor
// requests, configuration and interface selection, the WebUSB and Microsoft OS 2.0 vendor
// requests), keeps the mounted/suspended state and moves Ethernet frames over the NCM data
// interface. The bus below it (a controller, or the simulator's cable) is reached through
// the callbacks of UsbDeviceBus.

#include <usb_device/usb_descriptors.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UsbDevice UsbDevice;

/// A control request's setup stage, as it travels on the bus (little-endian fields).
typedef struct {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
} UsbSetupPacket;

typedef enum {
    UsbControlResultReply = 0, // data stage (possibly empty) then status
    UsbControlResultStall = 1, // request refused
} UsbControlResult;

typedef enum {
    UsbBusEventReset = 0,  // bus reset (attach): unconfigured at the given speed
    UsbBusEventDetach = 1, // cable gone
    UsbBusEventSuspend = 2,
    UsbBusEventResume = 3,
} UsbBusEvent;

typedef struct {
    /// Queues one frame on the bulk IN endpoint; false when the bus cannot take it now.
    bool (*send_frame)(const uint8_t* frame, size_t length, void* context);
    /// True when a frame of `length` bytes could be queued now.
    bool (*can_send_frame)(size_t length, void* context);
    void* context;
} UsbDeviceBus;

/// Called for each Ethernet frame the computer sent (on the thread that runs the device).
typedef void (*UsbDeviceFrameCallback)(const uint8_t* frame, size_t length, void* context);
/// Debug text of the device side (one line, no line end).
typedef void (*UsbDeviceLogCallback)(const char* text, void* context);

/// `hostname` (copied) names the WebUSB landing page; `base_mac` is told to the computer.
UsbDevice* usb_device_alloc(const char* hostname, const uint8_t base_mac[6], const UsbDeviceBus* bus);
void usb_device_free(UsbDevice* device);

void usb_device_set_frame_callback(UsbDevice* device, UsbDeviceFrameCallback callback, void* context);
void usb_device_set_log_callback(UsbDevice* device, UsbDeviceLogCallback callback, void* context);

/// Bus events and control requests from the bus side. `reply` must hold `setup->wLength`
/// bytes; `*reply_length` is set to the bytes of the data stage (at most wLength).
void usb_device_bus_event(UsbDevice* device, UsbBusEvent event, UsbSpeed speed);
UsbControlResult usb_device_control_request(UsbDevice* device, const UsbSetupPacket* setup, const uint8_t* data_out,
                                            uint8_t* reply, size_t* reply_length);
/// A frame received on the bulk OUT endpoint. Frames are dropped unless the data interface
/// is active.
void usb_device_frame_received(UsbDevice* device, const uint8_t* frame, size_t length);

/// Configured by the computer (and the data interface active).
bool usb_device_mounted(const UsbDevice* device);
bool usb_device_suspended(const UsbDevice* device);
/// True when a frame of `length` bytes can be sent now.
bool usb_device_can_transmit(const UsbDevice* device, size_t length);
/// Sends a frame to the computer; false ("in use") when not mounted, suspended or busy.
bool usb_device_transmit(UsbDevice* device, const uint8_t* frame, size_t length);

#ifdef __cplusplus
}
#endif
