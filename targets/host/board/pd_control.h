#pragma once

// The board control interface's commands for the power source on the USB-C cable:
//   pd | pd state                         contract, capabilities, cable, hard resets sent
//   pd caps <list>                        e.g. 5000:3000,9000:3000,pps:3300-11000:3000,var:5000-12000:2000
//   pd none [default|1500|3000]           a plain Type-C source with that current advertisement
//   pd hardreset                          the source signals Hard Reset
//   pd sinkcaps                           the source asks the sink for its capabilities
//   pd rev <2|3>                          highest PD revision the source speaks

#include "control_commands.h"

#include <string>
#include <vector>

namespace board {

/// Runs one "pd ..." command (`words` split on blanks, words[0] == "pd").
std::string run_pd_command(VirtualBoard& board, const std::vector<std::string>& words);

} // namespace board
