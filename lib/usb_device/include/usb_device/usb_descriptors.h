#pragma once

// The device's USB descriptors: device, qualifier, configuration (full and high speed),
// strings, BOS with the WebUSB and Microsoft OS 2.0 capabilities, the Microsoft OS 2.0
// descriptor set and the WebUSB landing-page URL.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UsbSpeedFull = 0,
    UsbSpeedHigh = 1,
} UsbSpeed;

#define USB_DEVICE_VENDOR_ID 0x1209
#define USB_DEVICE_PRODUCT_ID 0x4B56
#define USB_CONFIGURATION_LENGTH 94
#define USB_BOS_LENGTH 57
#define USB_MS_OS_20_SET_LENGTH 178
#define USB_VENDOR_REQUEST_WEBUSB 1
#define USB_VENDOR_REQUEST_MS_OS_20 2
#define USB_MS_OS_20_DESCRIPTOR_INDEX 7
#define USB_STRING_MAX_CHARS 32

const uint8_t* usb_descriptor_device(size_t* length);
const uint8_t* usb_descriptor_qualifier(size_t* length);
/// The configuration for `speed`; with `other_speed` set it is the other-speed configuration
/// descriptor (type 7) that describes the device at `speed`.
const uint8_t* usb_descriptor_configuration(UsbSpeed speed, bool other_speed, size_t* length);
const uint8_t* usb_descriptor_bos(size_t* length);
const uint8_t* usb_descriptor_ms_os_20_set(size_t* length);

/// String descriptor `index` into `out` (at least 66 bytes); index 5 is `base_mac` in hex.
/// Returns its length, or 0 for an index the device does not have.
size_t usb_descriptor_string(uint8_t index, const uint8_t base_mac[6], uint8_t* out, size_t capacity);

/// WebUSB URL descriptor for "http://<hostname>.local" into `out`; returns its length
/// (0 when the name does not fit in `capacity` or in one descriptor).
size_t usb_descriptor_webusb_url(const char* hostname, uint8_t* out, size_t capacity);

#ifdef __cplusplus
}
#endif
