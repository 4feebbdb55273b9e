// Descriptor bytes of the CDC-NCM network adapter.

#include <usb_device/usb_descriptors.h>

#include <cstring>

namespace {

constexpr uint8_t lo(unsigned value) {
    return uint8_t(value & 0xFF);
}
constexpr uint8_t hi(unsigned value) {
    return uint8_t((value >> 8) & 0xFF);
}

// The descriptor tables keep one descriptor (or field group) per line, as the USB tables print them.
// clang-format off
const uint8_t kDevice[18] = {
    18, 0x01, 0x10, 0x02,           // length, DEVICE, bcdUSB 2.1 (needed for BOS)
    0xEF, 0x02, 0x01, 64,           // interface association class, control packet size
    lo(USB_DEVICE_VENDOR_ID), hi(USB_DEVICE_VENDOR_ID),
    lo(USB_DEVICE_PRODUCT_ID), hi(USB_DEVICE_PRODUCT_ID),
    0x01, 0x01,                     // bcdDevice 1.01
    1, 2, 3,                        // manufacturer, product, serial strings
    1,                              // one configuration
};

const uint8_t kQualifier[10] = {10, 0x06, 0x10, 0x02, 0xEF, 0x02, 0x01, 64, 1, 0};

// The configuration; bulk packet sizes are patched per speed.
constexpr size_t kBulkInSizeOffset = 84;
constexpr size_t kBulkOutSizeOffset = 91;
const uint8_t kConfiguration[USB_CONFIGURATION_LENGTH] = {
    // configuration: 94 bytes, 2 interfaces, value 1, no string, bus powered, 500 mA
    9, 0x02, lo(USB_CONFIGURATION_LENGTH), hi(USB_CONFIGURATION_LENGTH), 2, 1, 0, 0x80, 250,
    // interface association: interfaces 0-1, CDC / NCM
    8, 0x0B, 0, 2, 0x02, 0x0D, 0x00, 0,
    // interface 0 (communication), one endpoint, CDC / NCM, string 4
    9, 0x04, 0, 0, 1, 0x02, 0x0D, 0x00, 4,
    // CDC header, bcdCDC 1.10
    5, 0x24, 0x00, 0x10, 0x01,
    // union: control 0, data 1
    5, 0x24, 0x06, 0, 1,
    // Ethernet networking: MAC string 5, no statistics, max segment 1514, no filters
    13, 0x24, 0x0F, 5, 0, 0, 0, 0, lo(1514), hi(1514), 0, 0, 0,
    // NCM: version 1.00, no capabilities
    6, 0x24, 0x1A, 0x00, 0x01, 0x00,
    // notification endpoint 0x81, interrupt, 64 bytes, interval 50
    7, 0x05, 0x81, 0x03, 64, 0, 50,
    // interface 1 (data) alternate 0: no endpoints
    9, 0x04, 1, 0, 0, 0x0A, 0x00, 0x01, 0,
    // interface 1 alternate 1: two bulk endpoints
    9, 0x04, 1, 1, 2, 0x0A, 0x00, 0x01, 0,
    // bulk IN 0x82, bulk OUT 0x02
    7, 0x05, 0x82, 0x02, 64, 0, 0,
    7, 0x05, 0x02, 0x02, 64, 0, 0,
};
// clang-format on

uint8_t g_configurations[4][USB_CONFIGURATION_LENGTH];
bool g_configurations_ready = false;

void build_configurations() {
    if(g_configurations_ready) return;
    for(int index = 0; index < 4; index++) {
        const bool high = (index & 1) != 0;
        const bool other = (index & 2) != 0;
        uint8_t* out = g_configurations[index];
        memcpy(out, kConfiguration, sizeof(kConfiguration));
        const unsigned packet = high ? 512 : 64;
        out[kBulkInSizeOffset] = lo(packet);
        out[kBulkInSizeOffset + 1] = hi(packet);
        out[kBulkOutSizeOffset] = lo(packet);
        out[kBulkOutSizeOffset + 1] = hi(packet);
        if(other) out[1] = 0x07;
    }
    g_configurations_ready = true;
}

// clang-format off
const uint8_t kBos[USB_BOS_LENGTH] = {
    5, 0x0F, lo(USB_BOS_LENGTH), hi(USB_BOS_LENGTH), 2,
    // WebUSB platform capability
    24, 0x10, 0x05, 0x00,
    0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65,
    0x00, 0x01, USB_VENDOR_REQUEST_WEBUSB, 1,
    // Microsoft OS 2.0 platform capability
    28, 0x10, 0x05, 0x00,
    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F,
    0x00, 0x00, 0x03, 0x06, lo(USB_MS_OS_20_SET_LENGTH), hi(USB_MS_OS_20_SET_LENGTH), USB_VENDOR_REQUEST_MS_OS_20, 0,
};
// clang-format on

uint8_t g_ms_os_20_set[USB_MS_OS_20_SET_LENGTH];
bool g_ms_os_20_ready = false;

size_t put_utf16(uint8_t* out, const char* text, size_t terminators) {
    size_t n = 0;
    for(const char* p = text; *p; p++) {
        out[n++] = uint8_t(*p);
        out[n++] = 0;
    }
    for(size_t i = 0; i < terminators; i++) {
        out[n++] = 0;
        out[n++] = 0;
    }
    return n;
}

void build_ms_os_20_set() {
    if(g_ms_os_20_ready) return;
    uint8_t* out = g_ms_os_20_set;
    memset(out, 0, sizeof(g_ms_os_20_set));
    size_t n = 0;
    auto put16 = [&](unsigned value) {
        out[n++] = lo(value);
        out[n++] = hi(value);
    };
    // set header
    put16(10), put16(0x0000), put16(0x0000), put16(0x0603), put16(USB_MS_OS_20_SET_LENGTH);
    // configuration subset header: configuration 0
    put16(8), put16(0x0001), out[n++] = 0, out[n++] = 0, put16(168);
    // function subset header: first interface 0
    put16(8), put16(0x0002), out[n++] = 0, out[n++] = 0, put16(160);
    // compatible ID "WINNCM", empty sub-compatible ID
    put16(20), put16(0x0003);
    memcpy(out + n, "WINNCM", 6);
    n += 16;
    // registry property: DeviceInterfaceGUIDs, multi-string
    put16(132), put16(0x0004), put16(7), put16(42);
    n += put_utf16(out + n, "DeviceInterfaceGUIDs", 1);
    put16(80);
    n += put_utf16(out + n, "{12345678-0D08-43FD-8B3E-127CA8AFFF9D}", 2);
    g_ms_os_20_ready = n == USB_MS_OS_20_SET_LENGTH;
}

size_t string_descriptor(const char* text, uint8_t* out, size_t capacity) {
    size_t chars = strlen(text);
    if(chars > USB_STRING_MAX_CHARS) chars = USB_STRING_MAX_CHARS;
    const size_t length = 2 + 2 * chars;
    if(capacity < length) return 0;
    out[0] = uint8_t(length);
    out[1] = 0x03;
    for(size_t i = 0; i < chars; i++) {
        out[2 + 2 * i] = uint8_t(text[i]);
        out[3 + 2 * i] = 0;
    }
    return length;
}

} // namespace

extern "C" {

const uint8_t* usb_descriptor_device(size_t* length) {
    *length = sizeof(kDevice);
    return kDevice;
}

const uint8_t* usb_descriptor_qualifier(size_t* length) {
    *length = sizeof(kQualifier);
    return kQualifier;
}

const uint8_t* usb_descriptor_configuration(UsbSpeed speed, bool other_speed, size_t* length) {
    build_configurations();
    *length = USB_CONFIGURATION_LENGTH;
    return g_configurations[(speed == UsbSpeedHigh ? 1 : 0) | (other_speed ? 2 : 0)];
}

const uint8_t* usb_descriptor_bos(size_t* length) {
    *length = sizeof(kBos);
    return kBos;
}

const uint8_t* usb_descriptor_ms_os_20_set(size_t* length) {
    build_ms_os_20_set();
    *length = USB_MS_OS_20_SET_LENGTH;
    return g_ms_os_20_set;
}

size_t usb_descriptor_string(uint8_t index, const uint8_t base_mac[6], uint8_t* out, size_t capacity) {
    switch(index) {
    case 0:
        if(capacity < 4) return 0;
        out[0] = 4, out[1] = 0x03, out[2] = 0x09, out[3] = 0x04;
        return 4;
    case 1: return string_descriptor("Korvane Devices Inc.", out, capacity);
    case 2: return string_descriptor("KIVO Bar USB Ethernet", out, capacity);
    case 3: return string_descriptor("0", out, capacity);
    case 4: return string_descriptor("Network Interface", out, capacity);
    case 5: {
        static const char kHex[] = "0123456789ABCDEF";
        char text[13];
        for(int i = 0; i < 6; i++) {
            text[2 * i] = kHex[base_mac[i] >> 4];
            text[2 * i + 1] = kHex[base_mac[i] & 0x0F];
        }
        text[12] = '\0';
        return string_descriptor(text, out, capacity);
    }
    default: return 0;
    }
}

size_t usb_descriptor_webusb_url(const char* hostname, uint8_t* out, size_t capacity) {
    const size_t name = strlen(hostname);
    const size_t length = name + 9;
    if(length > 255 || length > capacity) return 0;
    out[0] = uint8_t(length);
    out[1] = 0x03;
    out[2] = 0; // scheme "http://"
    memcpy(out + 3, hostname, name);
    memcpy(out + 3 + name, ".local", 6);
    return length;
}

} // extern "C"
