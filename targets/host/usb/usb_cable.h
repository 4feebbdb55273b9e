#pragma once

// The board's USB cable: the device end lives in the simulator, the far end is the computer
// model process (kivo-usb-host). The board calls these from its options and power-on.

#include <string>

namespace board {
class VirtualBoard;
}

namespace usbcable {

/// Options of the simulator that concern the cable: "--usb-http-port N", "--usb-shell-port N",
/// "--usb-iperf-port N" (forward to the device's throughput-test server, off by default).
/// Returns true when `option` was one of them (its value taken from `value`).
bool parse_board_option(const std::string& option, const std::string& value, std::string* error);
/// Follows the board's USB plug state (call at power-on, after the board is assembled).
void attach_to_board(board::VirtualBoard& board);
/// Stops the far end (the simulator is going away).
void stop_far_end();

} // namespace usbcable
