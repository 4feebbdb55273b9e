// The device's descriptors and vendor replies, read through the computer model over a cable,
// compared byte for byte with the expected USB encoding; enumeration, refusals, and the frame
// path's "in use" answer while the device is not mounted.

#include "cable_protocol.h"
#include "usb_host_model.h"

#include <usb_device/usb_device.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace usbcable;

namespace {

// Keeps only hexadecimal digits and reads them two at a time, so spaces and the joins between
// concatenated literals do not matter; "0A 0" gives {0x0A}, because a lone trailing digit is
// dropped.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::string digits;
    for(char c : text)
        if(isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    for(size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Builds the expected string descriptor: a length byte of 2 + 2 per character, then 0x03, then
// each character followed by a zero byte. "0" gives {4, 3, '0', 0}. This holds only for ASCII text
// of at most 126 characters, since the length must fit in one byte.
std::vector<uint8_t> utf16_string(const std::string& text) {
    std::vector<uint8_t> out = {uint8_t(2 + 2 * text.size()), 0x03};
    for(char c : text) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    return out;
}

// Handed to usb_device_alloc. The tests expect it back unchanged as the computer's MAC after
// enumeration, and in upper-case hex as string 5.
const uint8_t kBaseMac[6] = {0x02, 0x4B, 0x56, 0xA1, 0xB2, 0xC3};

// The device end of a cable served by a thread, as the simulator's USB thread would.
class CableFixture : public testing::Test {
protected:
    // The order matters: the cable exists before the device sends anything, the frame callback is
    // set before any frame can arrive, and the server thread runs before the host model sends
    // requests, which it answers on fds[1].
    void SetUp() override {
        ASSERT_TRUE(make_cable(fds));
        // Both bus callbacks get this fixture as their context, so the device's frames leave on
        // fds[0].
        UsbDeviceBus bus{send_frame, can_send, this};
        device = usb_device_alloc("kivobar", kBaseMac, &bus);
        usb_device_set_frame_callback(
            device,
            [](const uint8_t* frame, size_t length, void* context) {
                static_cast<CableFixture*>(context)->received.emplace_back(frame, frame + length);
            },
            this);
        server = std::thread([this] { serve(); });
        host = std::make_unique<UsbHostModel>(fds[1]);
    }

    // The server thread is stopped before the descriptors are closed and the device is freed, so
    // it never reads a closed socket or uses a freed device.
    void TearDown() override {
        stop_server();
        close(fds[0]);
        close(fds[1]);
        usb_device_free(device);
    }

    // After this, `received` may be read from the test thread.
    void stop_server() {
        // Returns early when the thread is already joined, so a test may call this before TearDown
        // does.
        if(!server.joinable()) return;
        // Shutting down the computer end makes receive on fds[0] return nullopt, which ends the
        // serve loop.
        shutdown(fds[1], SHUT_RDWR);
        server.join();
    }

    static bool send_frame(const uint8_t* frame, size_t length, void* context) {
        return send_message(static_cast<CableFixture*>(context)->fds[0], Frame, frame, length);
    }
    // Always says yes, so usb_device_transmit is refused only for the device's own state (not
    // mounted, suspended) and never for lack of room.
    static bool can_send(size_t, void*) { return true; }

    // Answers messages in arrival order, one at a time. A later request's reply therefore shows
    // that every earlier message, including a bus event or frame, has been handled.
    void serve() {
        while(auto message = receive_message(fds[0])) {
            if(message->empty()) continue;
            const auto& m = *message;
            if(m[0] == usbcable::Setup && m.size() >= 9) {
                // Setup fields are little-endian: m[3] = 0x00 and m[4] = 0x03 give wValue 0x0300.
                UsbSetupPacket setup{m[1], m[2], uint16_t(m[3] | m[4] << 8), uint16_t(m[5] | m[6] << 8),
                                     uint16_t(m[7] | m[8] << 8)};
                // Sized for the full wLength after the result byte, so the device can write as
                // much as was asked for.
                std::vector<uint8_t> reply(1 + setup.wLength);
                size_t length = 0;
                reply[0] = uint8_t(usb_device_control_request(device, &setup, m.data() + 9, reply.data() + 1, &length));
                send_message(fds[0], Reply, reply.data(), 1 + length);
            } else if(m[0] == Bus && m.size() >= 3) {
                usb_device_bus_event(device, UsbBusEvent(m[1]), UsbSpeed(m[2]));
            } else if(m[0] == Frame) {
                usb_device_frame_received(device, m.data() + 1, m.size() - 1);
            }
        }
    }

    int fds[2] = {-1, -1};
    UsbDevice* device = nullptr;
    std::thread server;
    std::unique_ptr<UsbHostModel> host;
    // Must not be read by the test before stop_server has joined the thread.
    std::vector<std::vector<uint8_t>> received; // only touched by the server thread until join
};

const char kConfigurationHigh[] = "09 02 5E 00 02 01 00 80 FA"
                                  "08 0B 00 02 02 0D 00 00"
                                  "09 04 00 00 01 02 0D 00 04"
                                  "05 24 00 10 01"
                                  "05 24 06 00 01"
                                  "0D 24 0F 05 00 00 00 00 EA 05 00 00 00"
                                  "06 24 1A 00 01 00"
                                  "07 05 81 03 40 00 32"
                                  "09 04 01 00 00 0A 00 01 00"
                                  "09 04 01 01 02 0A 00 01 00"
                                  "07 05 82 02 00 02 00"
                                  "07 05 02 02 00 02 00";

// The stored table is the high-speed layout. The type byte is swapped for the one requested, and
// at full speed the two 16-bit sizes at offsets 84 and 91 become 0x0040 (64), little-endian, as
// the comment in the first test describes.
std::vector<uint8_t> configuration(bool high, uint8_t type) {
    auto bytes = hex(kConfigurationHigh);
    bytes[1] = type;
    if(!high) {
        bytes[84] = 0x40, bytes[85] = 0x00;
        bytes[91] = 0x40, bytes[92] = 0x00;
    }
    return bytes;
}

// The fixed header is followed by the name and the GUID text, each widened to two bytes per
// character. The first test checks that the total comes to 178 bytes.
std::vector<uint8_t> ms_os_20_set() {
    auto out = hex("0A 00 00 00 00 00 03 06 B2 00"
                   "08 00 01 00 00 00 A8 00"
                   "08 00 02 00 00 00 A0 00"
                   "14 00 03 00 57 49 4E 4E 43 4D 00 00 00 00 00 00 00 00 00 00"
                   "84 00 04 00 07 00 2A 00");
    for(char c : std::string("DeviceInterfaceGUIDs")) out.insert(out.end(), {uint8_t(c), 0});
    out.insert(out.end(), {0, 0, 0x50, 0});
    for(char c : std::string("{12345678-0D08-43FD-8B3E-127CA8AFFF9D}")) out.insert(out.end(), {uint8_t(c), 0});
    out.insert(out.end(), {0, 0, 0, 0});
    return out;
}

TEST_F(CableFixture, EveryDescriptorAndVendorReplyMatchesByteForByte) {
    // A high-speed reset comes first, because the device picks its configuration and other-speed
    // layouts from the speed it was reset at.
    ASSERT_TRUE(host->bus_event(UsbBusEventReset, UsbSpeedHigh));
    EXPECT_EQ(host->get_descriptor(1, 0, 64), hex("12 01 10 02 EF 02 01 40 09 12 56 4B 01 01 01 02 03 01"));
    EXPECT_EQ(host->get_descriptor(6, 0, 64), hex("0A 06 10 02 EF 02 01 40 01 00"));
    EXPECT_EQ(host->get_descriptor(2, 0, 255), configuration(true, 0x02));
    EXPECT_EQ(host->get_descriptor(7, 0, 255), configuration(false, 0x07));
    const auto full = configuration(true, 0x02);
    // A request shorter than the descriptor gets only its first wLength bytes.
    EXPECT_EQ(host->get_descriptor(2, 0, 9), std::vector<uint8_t>(full.begin(), full.begin() + 9))
        << "a short request gets the first bytes";
    EXPECT_EQ(host->get_descriptor(15, 0, 255),
              hex("05 0F 39 00 02"
                  "18 10 05 00 38 B6 08 34 A9 09 A0 47 8B FD A0 76 88 15 B6 65 00 01 01 01"
                  "1C 10 05 00 DF 60 DD D8 89 45 C7 4C 9C D2 65 9D 9E 64 8A 9F 00 00 03 06 B2 00 02 00"));
    EXPECT_EQ(host->get_descriptor(3, 0, 255), hex("04 03 09 04"));
    EXPECT_EQ(host->get_descriptor(3, 1, 255), utf16_string("Korvane Devices Inc."));
    EXPECT_EQ(host->get_descriptor(3, 2, 255), utf16_string("KIVO Bar USB Ethernet"));
    EXPECT_EQ(host->get_descriptor(3, 3, 255), utf16_string("0"));
    EXPECT_EQ(host->get_descriptor(3, 4, 255), utf16_string("Network Interface"));
    EXPECT_EQ(host->get_descriptor(3, 5, 255), utf16_string("024B56A1B2C3"));

    const auto url = host->control(0xC0, 1, 0, 2, 255);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, hex("10 03 00 6B 69 76 6F 62 61 72 2E 6C 6F 63 61 6C")) << "kivobar.local, scheme 0";
    EXPECT_EQ(host->control(0xC0, 2, 0, 7, 255), ms_os_20_set());
    EXPECT_EQ(ms_os_20_set().size(), 178u);

    // At full speed the configuration carries 64-byte bulk packets and other-speed the 512 ones.
    ASSERT_TRUE(host->bus_event(UsbBusEventReset, UsbSpeedFull));
    // After a full-speed reset the two layouts swap: configuration gives the 64-byte form and
    // other-speed the 512-byte one.
    EXPECT_EQ(host->get_descriptor(2, 0, 255), configuration(false, 0x02));
    EXPECT_EQ(host->get_descriptor(7, 0, 255), configuration(true, 0x07));
}

TEST_F(CableFixture, RefusedRequestsStall) {
    ASSERT_TRUE(host->bus_event(UsbBusEventReset, UsbSpeedHigh));
    struct Case {
        uint8_t type, request;
        uint16_t value, index;
        const char* what;
    } cases[] = {
        {0x80, 6, 0x0306, 0x0409, "string 6 does not exist"},
        {0x80, 6, 0x0201, 0, "configuration index 1"},
        {0x80, 6, 0x0701, 0, "other-speed index 1"},
        {0x80, 6, 0x2100, 0, "unknown descriptor type"},
        {0xC0, 2, 0, 6, "MS OS 2.0 with index other than 7"},
        {0xC0, 3, 0, 0, "unknown vendor request"},
        {0xA1, 1, 0, 0, "class request (WebUSB code, wrong type)"},
        {0x00, 9, 2, 0, "configuration 2"},
    };
    // A stall makes control() give an empty result. Each case is checked on its own, with its text
    // as the failure message.
    for(const auto& c : cases) EXPECT_FALSE(host->control(c.type, c.request, c.value, c.index, 64)) << c.what;
    // The device still answers afterwards.
    EXPECT_TRUE(host->get_descriptor(1, 0, 18));
}

TEST_F(CableFixture, FramesFlowOnlyWhileMountedAndNotSuspended) {
    // Only the first 14 bytes are set; the other 46 are zero.
    const uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 0x08, 0x06};
    // Before configuration the device refuses to transmit.
    EXPECT_FALSE(usb_device_transmit(device, frame, sizeof(frame))) << "in use before enumeration";
    std::string error;
    ASSERT_TRUE(host->enumerate(&error)) << error;
    // Enumeration must carry the device's MAC across to the computer model unchanged.
    EXPECT_EQ(0, memcmp(host->host_mac(), kBaseMac, 6));
    EXPECT_TRUE(usb_device_mounted(device));
    EXPECT_TRUE(usb_device_transmit(device, frame, sizeof(frame)));
    // The device's frame travels through send_frame on fds[0] and arrives here as a Frame message.
    auto got = receive_message(fds[1], 2000);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0], Frame);
    EXPECT_EQ(std::vector<uint8_t>(got->begin() + 1, got->end()), std::vector<uint8_t>(frame, frame + sizeof(frame)));

    ASSERT_TRUE(host->bus_event(UsbBusEventSuspend, UsbSpeedHigh));
    // The device handles this request after the suspend event, so once it is answered the event
    // has taken effect.
    ASSERT_TRUE(host->get_descriptor(1, 0, 18)); // round trip: the event has been handled
    EXPECT_TRUE(usb_device_suspended(device));
    EXPECT_FALSE(usb_device_transmit(device, frame, sizeof(frame))) << "in use while suspended";
    ASSERT_TRUE(host->bus_event(UsbBusEventResume, UsbSpeedHigh));
    ASSERT_TRUE(host->get_descriptor(1, 0, 18));
    EXPECT_TRUE(usb_device_transmit(device, frame, sizeof(frame)));
    ASSERT_TRUE(receive_message(fds[1], 2000));

    // Sent while mounted, so this frame reaches the frame callback.
    ASSERT_TRUE(send_message(fds[1], Frame, frame, sizeof(frame)));
    ASSERT_TRUE(host->bus_event(UsbBusEventReset, UsbSpeedHigh));
    ASSERT_TRUE(host->get_descriptor(1, 0, 18));
    EXPECT_FALSE(usb_device_mounted(device)) << "a bus reset unconfigures the device";
    EXPECT_FALSE(usb_device_transmit(device, frame, sizeof(frame)));
    // Sent after the reset, so the unmounted device drops it.
    ASSERT_TRUE(send_message(fds[1], Frame, frame, sizeof(frame))); // dropped: not mounted

    // A final round trip makes sure the dropped frame was processed before the server is stopped
    // and received is counted.
    ASSERT_TRUE(host->get_descriptor(1, 0, 18));
    stop_server();
    ASSERT_EQ(received.size(), 1u) << "only the frame sent while mounted arrives";
    EXPECT_EQ(received[0], std::vector<uint8_t>(frame, frame + sizeof(frame)));
}

} // namespace
