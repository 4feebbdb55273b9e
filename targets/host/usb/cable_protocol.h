#pragma once

// What travels on the simulated USB cable between the device and the computer at its far end.
// The cable is a sequenced-packet socket pair; each packet is one message:
//   'S' + 8 setup bytes + OUT data     computer → device   control request (setup stage)
//   'R' + result byte + IN data        device → computer   its answer (0 data/status, 1 stall)
//   'F' + Ethernet frame               both                one NCM datagram
//   'B' + event byte + speed byte      computer → device   bus reset / suspend / resume
//   'P' / 'U'                          board → computer    cable plugged / unplugged

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace usbcable {

enum MessageType : uint8_t {
    Setup = 'S',
    Reply = 'R',
    Frame = 'F',
    Bus = 'B',
    Plugged = 'P',
    Unplugged = 'U',
};

constexpr size_t kMaxMessage = 4096;

/// Sends one message; with `wait` false a full socket gives false at once.
bool send_message(int fd, uint8_t type, const uint8_t* payload, size_t length, bool wait = true);
/// Receives one message (type first); nullopt when the other end closed or on error.
std::optional<std::vector<uint8_t>> receive_message(int fd, int timeout_ms = -1);
/// Creates the cable: a socket pair with large buffers. false on failure.
bool make_cable(int fds[2]);

} // namespace usbcable
