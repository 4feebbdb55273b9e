// Control transfers and enumeration from the computer's side of the cable.

#include "usb_host_model.h"

#include "cable_protocol.h"

#include <cstdio>

namespace usbcable {

// Drives the computer's end of the cable. control packs an 8-byte setup packet (request type,
// request, then value, index and length, each little-endian), appends any OUT data, sends it as a
// Setup message and reads messages until the Reply comes; Frame messages that arrive meanwhile are
// queued in pending_frames_. get_descriptor and get_string wrap control, and enumerate calls them
// in host order. Stops with nullopt when sending fails, a message is absent or empty, or the
// Reply's status byte is nonzero.
std::optional<std::vector<uint8_t>> UsbHostModel::control(uint8_t request_type, uint8_t request, uint16_t value,
                                                          uint16_t index, uint16_t length,
                                                          const std::vector<uint8_t>& out) {
    std::vector<uint8_t> setup = {
        request_type,        request,         uint8_t(value),      uint8_t(value >> 8), uint8_t(index),
        uint8_t(index >> 8), uint8_t(length), uint8_t(length >> 8)};
    setup.insert(setup.end(), out.begin(), out.end());
    if(!send_message(fd_, Setup, setup.data(), setup.size())) return std::nullopt;
    while(true) {
        auto message = receive_message(fd_, 5000);
        if(!message || message->empty()) return std::nullopt;
        const uint8_t type = (*message)[0];
        if(type == Frame) {
            pending_frames_.emplace_back(message->begin() + 1, message->end());
            continue;
        }
        // Other message types and Replies shorter than two bytes are skipped, so the loop keeps
        // waiting.
        if(type != Reply || message->size() < 2) continue;
        if((*message)[1] != 0) return std::nullopt;
        return std::vector<uint8_t>(message->begin() + 2, message->end());
    }
}

std::optional<std::vector<uint8_t>> UsbHostModel::get_descriptor(uint8_t type, uint8_t index, uint16_t length,
                                                                 uint16_t language) {
    // Type goes in the high byte of value and index in the low byte, e.g. type 2 index 0 gives
    // 0x0200; request type 0x80 with request 6 is the standard GET_DESCRIPTOR.
    return control(0x80, 6, uint16_t(type << 8 | index), language, length);
}

std::optional<std::string> UsbHostModel::get_string(uint8_t index) {
    auto data = get_descriptor(3, index, 255, 0x0409);
    if(!data || data->size() < 2 || (*data)[1] != 3) return std::nullopt;
    std::string text;
    // Keeps the low byte of each two-byte code unit and stops at the descriptor's own length byte
    // or the end of the data, whichever comes first.
    for(size_t i = 2; i + 1 < data->size() && i < (*data)[0]; i += 2) text.push_back(char((*data)[i]));
    return text;
}

bool UsbHostModel::bus_event(uint8_t event, uint8_t speed) {
    const uint8_t payload[2] = {event, speed};
    return send_message(fd_, Bus, payload, 2);
}

bool UsbHostModel::enumerate(std::string* error) {
    auto fail = [&](const char* what) {
        if(error) *error = what;
        return false;
    };
    if(!bus_event(0, 1)) return fail("bus reset");
    auto device = get_descriptor(1, 0, 64);
    if(!device || device->size() != 18) return fail("device descriptor");
    if(!control(0x00, 5, 1, 0, 0)) return fail("set address");
    auto header = get_descriptor(2, 0, 9);
    if(!header || header->size() != 9) return fail("configuration header");
    // Bytes 2 and 3 of the header are the configuration's total length, little-endian, so the
    // second request fetches every descriptor at once.
    const uint16_t total = uint16_t((*header)[2] | (*header)[3] << 8);
    auto configuration = get_descriptor(2, 0, total);
    if(!configuration || configuration->size() != total) return fail("configuration");
    auto bos = get_descriptor(15, 0, 5);
    if(!bos) return fail("BOS");
    auto mac = get_string(5);
    if(!mac || mac->size() != 12) return fail("MAC string");
    for(int i = 0; i < 6; i++) {
        unsigned byte = 0;
        // Each pair of hex digits becomes one MAC byte, e.g. "02A1" gives 0x02 then 0xA1.
        if(std::sscanf(mac->c_str() + 2 * i, "%2X", &byte) != 1) return fail("MAC string digits");
        host_mac_[i] = uint8_t(byte);
    }
    if(!control(0x00, 9, 1, 0, 0)) return fail("set configuration");
    if(!control(0x01, 11, 1, 1, 0)) return fail("set interface");
    return true;
}

} // namespace usbcable
