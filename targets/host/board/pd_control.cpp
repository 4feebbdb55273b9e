/*
 * Handles the pd subcommands by checking the words and calling the board's pd_source. A bare "pd"
 * or "pd state" returns the source's description. caps and none give their own usage errors, while
 * hardreset, sinkcaps and rev with wrong words fall through to the shared usage text, as do
 * unknown subcommands.
 */
#include "pd_control.h"

#include <virtual_board.h>

namespace board {

namespace {
const char kUsage[] = "ERR usage: pd [state] | pd caps <mV:mA,...|pps:min-max:mA|var:min-max:mA> | "
                      "pd none [default|1500|3000] | pd hardreset | pd sinkcaps | pd rev <2|3>";
} // namespace

std::string run_pd_command(VirtualBoard& b, const std::vector<std::string>& w) {
    if(w.size() == 1 || (w.size() == 2 && w[1] == "state")) return "OK " + b.pd_source.describe();
    const std::string& sub = w[1];
    if(sub == "caps") {
        if(w.size() != 3) return "ERR usage: pd caps <mV:mA,...> (e.g. 5000:3000,9000:3000,pps:3300-11000:3000)";
        std::vector<pd::Capability> caps;
        std::string error;
        if(!pd::capabilities_parse(w[2], &caps, &error)) return "ERR " + error;
        b.pd_source.set_capabilities(caps);
        return "OK pd caps " + pd::capabilities_format(caps);
    }
    if(sub == "none") {
        // With no argument the level stays 3, so "pd none" advertises 3000. "500" is accepted as
        // another name for default.
        unsigned level = 3;
        if(w.size() == 3 && (w[2] == "default" || w[2] == "500"))
            level = 1;
        else if(w.size() == 3 && w[2] == "1500")
            level = 2;
        else if(w.size() == 3 && w[2] == "3000")
            level = 3;
        else if(w.size() != 2)
            return "ERR usage: pd none [default|1500|3000]";
        b.pd_source.set_plain(level);
        // level is always 1..3 here, so kNames[0] is never used and the reply names the chosen
        // advertisement.
        static const char* const kNames[] = {"", "default", "1500", "3000"};
        return std::string("OK pd none ") + kNames[level];
    }
    if(sub == "hardreset" && w.size() == 2) {
        if(!b.pd_source.hard_reset()) return "ERR no PD source on an attached cable";
        return "OK pd hardreset";
    }
    if(sub == "sinkcaps" && w.size() == 2) {
        std::vector<pd::Capability> caps;
        std::string error;
        // A 1000 ms limit is passed with the request. Any failure text from the source becomes the
        // ERR reply.
        if(!b.pd_source.ask_sink_capabilities(std::chrono::milliseconds(1000), &caps, &error)) return "ERR " + error;
        return "OK sink caps " + pd::capabilities_format(caps);
    }
    if(sub == "rev" && w.size() == 3 && (w[2] == "2" || w[2] == "3")) {
        b.pd_source.set_revision(w[2] == "2" ? pd::kRevision20 : pd::kRevision30);
        return "OK pd rev " + w[2];
    }
    return kUsage;
}

} // namespace board
