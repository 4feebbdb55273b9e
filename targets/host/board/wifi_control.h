#pragma once

// The board control interface's Wi-Fi commands: the access points around the board (the
// networks file of the state folder, which the co-processor model reads again after each
// change) and the radio's fault injection.
//   wifi ap list
//   wifi ap add <ssid> open [signal-dBm] | wifi ap add <ssid> <security> <passphrase> [signal-dBm]
//   wifi ap remove <ssid>
//   wifi range <ssid> <in|out>
//   wifi fault <none|size|type|ssid34|unasked>

#include "control_commands.h"

#include <string>
#include <vector>

namespace board {

/// Runs one "wifi ..." command (`words` split on blanks, words[0] == "wifi").
std::string run_wifi_command(VirtualBoard& board, const std::vector<std::string>& words, const ControlEventSink& sink);

} // namespace board
