#pragma once

// A serial line between the board and whatever is connected to it, carried over a Unix
// sequenced-packet socket pair. Each packet is one burst of bytes preceded by the baud rate
// the sender used, so the receiver can notice a mismatch (framing errors) and detect the baud
// rate of an incoming 0x55 frame, as a UART would.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace board {

struct SerialPacketHeader {
    uint32_t baud;
};

constexpr size_t kSerialMaxBurst = 4096;

/// Creates a packet socket pair. False on failure.
bool serial_wire_create(int fds[2]);
/// Sends a burst (split into packets of at most kSerialMaxBurst bytes). Waits for room at
/// most `timeout_ms` (-1: forever). Returns the bytes sent.
size_t serial_wire_send(int fd, uint32_t baud, const uint8_t* data, size_t size, int timeout_ms);
/// Receives one packet; waits at most `timeout_ms`. Returns false on timeout or a closed peer.
bool serial_wire_receive(int fd, uint32_t& baud, std::vector<uint8_t>& data, int timeout_ms);
/// True when two baud rates are close enough (within 3 %) for a UART to read the bytes.
bool serial_baud_matches(uint32_t a, uint32_t b);

} // namespace board
