#pragma once

// The board control interface's commands for the co-processor's user data (the block the
// firmware's backup client copies to the card and back):
//   backup data digest        a 64-bit FNV-1a digest of the data the co-processor holds now
//   backup data change        invert every byte of it (as if the co-processor had lost it)
//   backup fault none|short|silent|nack <init|deinit|read|write|wipe>
// The data is the co-processor's file of the state folder, so the data commands work whether
// its model runs or not; faults go to the running model.

#include "control_commands.h"

#include <string>
#include <vector>

namespace board {

/// Runs one "backup ..." command (`words` split on blanks, words[0] == "backup").
std::string run_backup_command(VirtualBoard& board, const std::vector<std::string>& words,
                               const ControlEventSink& sink);

} // namespace board
