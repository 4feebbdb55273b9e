#pragma once

// The board control interface's command for the co-processor's boot loader:
//   bootloader                                         the fault in force
//   bootloader <none|silent|nak|badseq|failinstall>    a boot loader that works, never prompts,
//                                                      NAKs the image's first data packet, answers
//                                                      it with a wrong sequence number, or fails
//                                                      every installation
// The co-processor starts its boot loader afresh at each reset into it, so the fault is kept in
// the state folder ("coproc-boot-fault") where the boot loader reads it; it stays until changed.

#include "control_commands.h"

#include <string>
#include <vector>

namespace board {

/// Runs one "bootloader ..." command (`words` split on blanks, words[0] == "bootloader").
std::string run_boot_loader_command(VirtualBoard& board, const std::vector<std::string>& words);

} // namespace board
