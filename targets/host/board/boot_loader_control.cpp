/*
 * Reports or sets the co-processor boot loader's fault by reading or overwriting a one-word file
 * in the state folder. With no argument, a missing file, an empty file or a word outside the known
 * list is reported as "none". A new word must be one of that list and replaces the file's whole
 * contents.
 */
#include "boot_loader_control.h"

#include <virtual_board.h>

#include <algorithm>
#include <fstream>

namespace board {

namespace {

const char* const kFaults[] = {"none", "silent", "nak", "badseq", "failinstall"};

std::string fault_path(VirtualBoard& b) {
    return b.options.state_dir + "/coproc-boot-fault";
}

} // namespace

std::string run_boot_loader_command(VirtualBoard& b, const std::vector<std::string>& w) {
    if(w.size() == 1) {
        std::ifstream in(fault_path(b));
        std::string word;
        // Unreadable or unknown contents are shown as "none", so a hand-edited file never produces
        // a reply outside the list.
        if(!(in >> word) || std::find(std::begin(kFaults), std::end(kFaults), word) == std::end(kFaults)) word = "none";
        return "OK bootloader " + word;
    }
    if(w.size() != 2 || std::find(std::begin(kFaults), std::end(kFaults), w[1]) == std::end(kFaults))
        return "ERR usage: bootloader [none|silent|nak|badseq|failinstall]";
    // Truncating means the file only ever holds the latest word, so the boot loader reads a single
    // line.
    std::ofstream out(fault_path(b), std::ios::trunc);
    out << w[1] << "\n";
    out.close();
    // The stream is checked after close so that a failed flush also counts as a failed write.
    if(!out) return "ERR cannot write " + fault_path(b);
    return "OK bootloader " + w[1];
}

} // namespace board
