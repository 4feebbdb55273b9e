#pragma once

// The board control interface's commands: one text line in, one line out ("OK ..." or
// "ERR reason"). Independent of the transport so it can be tested alone.

#include <functional>
#include <string>

namespace board {

class VirtualBoard;

/// Where control events go next (the co-processor model reads the controls on the device).
using ControlEventSink = std::function<void(const std::string& event)>;

/// Runs one command line against `board`. Never throws; bad input gives "ERR ...".
std::string run_control_command(VirtualBoard& board, const std::string& line, const ControlEventSink& sink);

} // namespace board
