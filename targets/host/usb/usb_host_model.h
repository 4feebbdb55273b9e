#pragma once

// The computer's side of the USB cable: issues control requests to the device and enumerates
// it the way a host's USB stack and NCM driver would (descriptors, strings, BOS, the vendor
// requests, configuration 1 and the data interface's alternate setting 1).

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace usbcable {

class UsbHostModel {
public:
    explicit UsbHostModel(int fd) : fd_(fd) {}

    /// One control request; the IN data, or nullopt when the device stalled (or the cable broke).
    std::optional<std::vector<uint8_t>> control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                                                uint16_t length, const std::vector<uint8_t>& out = {});
    std::optional<std::vector<uint8_t>> get_descriptor(uint8_t type, uint8_t index, uint16_t length,
                                                       uint16_t language = 0);
    /// A string descriptor's text (ASCII range), nullopt when refused.
    std::optional<std::string> get_string(uint8_t index);

    /// Bus reset at high speed, then the usual enumeration. False when a step failed.
    bool enumerate(std::string* error);
    /// The computer's own MAC address as the device's MAC string (string 5) gives it.
    const uint8_t* host_mac() const { return host_mac_; }

    /// Sends a bus event ('B' message).
    bool bus_event(uint8_t event, uint8_t speed);
    /// Frames that arrived while a control request waited for its answer.
    std::deque<std::vector<uint8_t>>& pending_frames() { return pending_frames_; }

private:
    int fd_;
    uint8_t host_mac_[6] = {};
    std::deque<std::vector<uint8_t>> pending_frames_;
};

} // namespace usbcable
