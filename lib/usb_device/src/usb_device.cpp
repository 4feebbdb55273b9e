// Control requests, bus state and the NCM data path of the network adapter.

#include <usb_device/usb_device.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bits 5 and 6 of bmRequestType select standard, class or vendor. The remaining value, 0x60, falls
// to the default stall in usb_device_control_request.
constexpr uint8_t kRequestTypeMask = 0x60;
constexpr uint8_t kRequestTypeStandard = 0x00;
constexpr uint8_t kRequestTypeClass = 0x20;
constexpr uint8_t kRequestTypeVendor = 0x40;

enum StandardRequest : uint8_t {
    GetStatus = 0,
    ClearFeature = 1,
    SetFeature = 3,
    SetAddress = 5,
    GetDescriptor = 6,
    GetConfiguration = 8,
    SetConfiguration = 9,
    GetInterface = 10,
    SetInterface = 11,
};

// Descriptor types as they appear in the high byte of wValue in a GET_DESCRIPTOR request.
enum DescriptorType : uint8_t {
    Device = 1,
    Configuration = 2,
    String = 3,
    Qualifier = 6,
    OtherSpeed = 7,
    Bos = 15,
};

} // namespace

// Holds the device state shared by the control, bus-event and frame functions. hostname, base_mac
// and bus are copies, so the caller's buffers may go away after usb_device_alloc.
struct UsbDevice {
    std::string hostname;
    uint8_t base_mac[6];
    UsbDeviceBus bus;
    UsbDeviceFrameCallback frame_callback = nullptr;
    void* frame_context = nullptr;
    UsbDeviceLogCallback log_callback = nullptr;
    void* log_context = nullptr;

    // Written by the device thread, read by the stack's thread in the link output.
    std::atomic<bool> attached{false};
    std::atomic<bool> suspended{false};
    std::atomic<uint8_t> configuration{0};
    std::atomic<uint8_t> data_alternate{0};
    // The speed starts as high and is replaced by the speed given with each bus reset.
    UsbSpeed speed = UsbSpeedHigh;
    uint8_t address = 0;

    // Each line is formatted into 160 bytes, and vsnprintf cuts longer text. Without a callback
    // the function returns before formatting.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if(log_callback == nullptr) return;
        char line[160];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        log_callback(line, log_context);
    }
};

namespace {

// A host may ask for fewer bytes than the descriptor holds, so the reply is cut to wLength. For
// example, a request for 9 bytes of the 94-byte configuration gets only its header, whose
// total-length field tells the host how much to ask for next. A zero length skips the copy and
// still answers with an empty data stage.
UsbControlResult reply_bytes(const UsbSetupPacket* setup, const uint8_t* data, size_t length, uint8_t* reply,
                             size_t* reply_length) {
    if(length > setup->wLength) length = setup->wLength;
    if(length > 0) memcpy(reply, data, length);
    *reply_length = length;
    return UsbControlResultReply;
}

// wValue carries the descriptor type in its high byte and the index in its low byte. For example,
// 0x0200 is configuration 0 and 0x0305 is string 5.
UsbControlResult get_descriptor(UsbDevice* device, const UsbSetupPacket* setup, uint8_t* reply, size_t* reply_length) {
    const uint8_t type = uint8_t(setup->wValue >> 8);
    const uint8_t index = uint8_t(setup->wValue & 0xFF);
    size_t length = 0;
    const uint8_t* data = nullptr;
    switch(type) {
    case Device: data = usb_descriptor_device(&length); break;
    case Qualifier: data = usb_descriptor_qualifier(&length); break;
    case Configuration:
    case OtherSpeed: {
        // The device has a single configuration, so any other index is refused.
        if(index != 0) return UsbControlResultStall;
        const bool other = type == OtherSpeed;
        // The other-speed descriptor describes the device as it would run at the other speed.
        UsbSpeed speed = device->speed;
        // At high speed an other-speed request gets the full-speed table with type 7 and 64-byte
        // bulk packets. At full speed it gets the 512-byte variant.
        if(other) speed = speed == UsbSpeedHigh ? UsbSpeedFull : UsbSpeedHigh;
        data = usb_descriptor_configuration(speed, other, &length);
        break;
    }
    case Bos: data = usb_descriptor_bos(&length); break;
    case String: {
        // 66 bytes fit the longest string of 32 UTF-16 characters plus the 2-byte header.
        uint8_t text[2 + 2 * USB_STRING_MAX_CHARS];
        length = usb_descriptor_string(index, device->base_mac, text, sizeof(text));
        // usb_descriptor_string returns 0 for an index the device lacks, which is refused here
        // rather than answered empty.
        if(length == 0) return UsbControlResultStall;
        return reply_bytes(setup, text, length, reply, reply_length);
    }
    default: return UsbControlResultStall;
    }
    return reply_bytes(setup, data, length, reply, reply_length);
}

UsbControlResult standard_request(UsbDevice* device, const UsbSetupPacket* setup, uint8_t* reply,
                                  size_t* reply_length) {
    *reply_length = 0;
    switch(setup->bRequest) {
    case GetDescriptor: return get_descriptor(device, setup, reply, reply_length);
    // Only the low 7 bits are kept, matching the range of a bus address.
    case SetAddress: device->address = uint8_t(setup->wValue & 0x7F); return UsbControlResultReply;
    case SetConfiguration:
        // Only 0 (unconfigure) and 1 (the single configuration) are valid. Selecting either
        // returns the data interface to alternate 0. The device therefore stops counting as
        // mounted until the host selects alternate 1 again.
        if(setup->wValue > 1) return UsbControlResultStall;
        device->configuration = uint8_t(setup->wValue);
        device->data_alternate = 0;
        device->log("configuration %u", unsigned(setup->wValue));
        return UsbControlResultReply;
    case GetConfiguration: {
        const uint8_t value = device->configuration;
        return reply_bytes(setup, &value, 1, reply, reply_length);
    }
    case SetInterface:
        // Interface 0 has only alternate 0. Interface 1 has alternate 0, with no endpoints, and
        // alternate 1, with the bulk pair. Both requests are refused before a configuration is
        // set.
        if(device->configuration == 0 || setup->wIndex > 1) return UsbControlResultStall;
        if(setup->wIndex == 0) return setup->wValue == 0 ? UsbControlResultReply : UsbControlResultStall;
        if(setup->wValue > 1) return UsbControlResultStall;
        device->data_alternate = uint8_t(setup->wValue);
        device->log("data interface alternate %u", unsigned(setup->wValue));
        return UsbControlResultReply;
    case GetInterface: {
        if(device->configuration == 0 || setup->wIndex > 1) return UsbControlResultStall;
        const uint8_t value = setup->wIndex == 1 ? uint8_t(device->data_alternate) : uint8_t(0);
        return reply_bytes(setup, &value, 1, reply, reply_length);
    }
    case GetStatus: {
        // Two zero bytes report a bus-powered device without remote wake-up.
        const uint8_t status[2] = {0, 0}; // bus powered, no remote wake-up
        return reply_bytes(setup, status, 2, reply, reply_length);
    }
    case ClearFeature:
    // Feature requests are accepted without changing any state.
    case SetFeature: return UsbControlResultReply;
    default: return UsbControlResultStall;
    }
}

UsbControlResult vendor_request(UsbDevice* device, const UsbSetupPacket* setup, uint8_t* reply, size_t* reply_length) {
    *reply_length = 0;
    if(setup->bRequest == USB_VENDOR_REQUEST_WEBUSB) {
        // 255 bytes is the largest descriptor the one-byte length field allows. A hostname over
        // 246 characters makes the URL builder return 0 and the request stall.
        uint8_t url[255];
        const size_t length = usb_descriptor_webusb_url(device->hostname.c_str(), url, sizeof(url));
        if(length == 0) return UsbControlResultStall;
        return reply_bytes(setup, url, length, reply, reply_length);
    }
    // The descriptor set is only given out for the wIndex that Microsoft OS 2.0 uses for it, 7.
    if(setup->bRequest == USB_VENDOR_REQUEST_MS_OS_20 && setup->wIndex == USB_MS_OS_20_DESCRIPTOR_INDEX) {
        size_t length = 0;
        const uint8_t* set = usb_descriptor_ms_os_20_set(&length);
        return reply_bytes(setup, set, length, reply, reply_length);
    }
    return UsbControlResultStall;
}

} // namespace

extern "C" {

// Frame and log callbacks start as null, so frames are dropped and logs skipped until they are
// set.
UsbDevice* usb_device_alloc(const char* hostname, const uint8_t base_mac[6], const UsbDeviceBus* bus) {
    auto* device = new UsbDevice;
    device->hostname = hostname;
    memcpy(device->base_mac, base_mac, 6);
    device->bus = *bus;
    return device;
}

void usb_device_free(UsbDevice* device) {
    delete device;
}

void usb_device_set_frame_callback(UsbDevice* device, UsbDeviceFrameCallback callback, void* context) {
    device->frame_callback = callback;
    device->frame_context = context;
}

void usb_device_set_log_callback(UsbDevice* device, UsbDeviceLogCallback callback, void* context) {
    device->log_callback = callback;
    device->log_context = context;
}

// Only a reset reads the speed argument. A reset also clears suspend and the address. A detach
// clears the configuration but leaves the suspended flag as it was.
void usb_device_bus_event(UsbDevice* device, UsbBusEvent event, UsbSpeed speed) {
    switch(event) {
    case UsbBusEventReset:
        device->attached = true;
        device->suspended = false;
        device->configuration = 0;
        device->data_alternate = 0;
        device->address = 0;
        device->speed = speed;
        device->log("bus reset, %s speed", speed == UsbSpeedHigh ? "high" : "full");
        break;
    case UsbBusEventDetach:
        device->attached = false;
        device->configuration = 0;
        device->data_alternate = 0;
        device->log("detached");
        break;
    case UsbBusEventSuspend:
        device->suspended = true;
        device->log("suspended");
        break;
    case UsbBusEventResume:
        device->suspended = false;
        device->log("resumed");
        break;
    }
}

// The OUT data stage is not read, since none of the handled requests carry one. The reply length
// is zeroed first so that a stall never leaves an old length behind.
UsbControlResult usb_device_control_request(UsbDevice* device, const UsbSetupPacket* setup, const uint8_t*,
                                            uint8_t* reply, size_t* reply_length) {
    *reply_length = 0;
    switch(setup->bmRequestType & kRequestTypeMask) {
    case kRequestTypeStandard: return standard_request(device, setup, reply, reply_length);
    case kRequestTypeVendor: return vendor_request(device, setup, reply, reply_length);
    case kRequestTypeClass:
        // NCM class requests: the frame format is fixed, so parameter requests are refused
        // and the host keeps its defaults.
    default: return UsbControlResultStall;
    }
}

void usb_device_frame_received(UsbDevice* device, const uint8_t* frame, size_t length) {
    // Frames arriving before the host selects data alternate 1 are discarded, and so are empty
    // frames.
    if(!usb_device_mounted(device) || length == 0) return;
    if(device->frame_callback != nullptr) device->frame_callback(frame, length, device->frame_context);
}

bool usb_device_mounted(const UsbDevice* device) {
    // All three must hold. Detach, SetConfiguration and a reset each clear at least one of them.
    return device->attached && device->configuration != 0 && device->data_alternate == 1;
}

bool usb_device_suspended(const UsbDevice* device) {
    return device->suspended;
}

bool usb_device_can_transmit(const UsbDevice* device, size_t length) {
    if(!usb_device_mounted(device) || device->suspended) return false;
    // A bus without can_send_frame is treated as always able to take a frame.
    return device->bus.can_send_frame == nullptr || device->bus.can_send_frame(length, device->bus.context);
}

bool usb_device_transmit(UsbDevice* device, const uint8_t* frame, size_t length) {
    if(!usb_device_mounted(device) || device->suspended) return false;
    // send_frame is called without a null check, so the bus must supply it. A false result from
    // the bus is passed back to the caller as "in use".
    return device->bus.send_frame(frame, length, device->bus.context);
}

} // extern "C"
