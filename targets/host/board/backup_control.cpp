/*
 * Runs the "backup" control command. The data forms load the co-processor's user data from the
 * state folder, then either invert and save it or reply with its FNV-1a digest as 16 hex digits.
 * The fault forms check their words and pass a rebuilt line to the event sink. Any other shape of
 * command gets the usage text.
 */
#include "backup_control.h"

#include <coproc_user_data.h>
#include <virtual_board.h>

#include <cstdio>

namespace board {

namespace {

const char kUsage[] = "ERR usage: backup data <digest|change> | backup fault <none|short|silent> | backup fault nack "
                      "<init|deinit|read|write|wipe>";

// Standard 64-bit FNV-1a: each byte is XORed in before the multiply by the FNV prime, which wraps
// modulo 2^64. Empty data yields the offset basis unchanged.
uint64_t fnv1a(const std::vector<uint8_t>& data) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for(uint8_t byte : data) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

std::string run_backup_command(VirtualBoard& b, const std::vector<std::string>& w, const ControlEventSink& sink) {
    if(w.size() == 3 && w[1] == "data" && (w[2] == "digest" || w[2] == "change")) {
        std::vector<uint8_t> data;
        std::string error;
        if(!coproc::user_data_load(b.options.state_dir, data, &error)) return "ERR " + error;
        if(w[2] == "change") {
            // Every byte ends up different from before. Running "change" twice restores the
            // original data.
            for(uint8_t& byte : data) byte = static_cast<uint8_t>(~byte);
            if(!coproc::user_data_save(b.options.state_dir, data, &error)) return "ERR " + error;
            return "OK backup data changed";
        }
        // "OK " plus 16 zero-padded hex digits plus the terminator is 20 bytes, so the reply
        // always fits and always has the same length.
        char text[32];
        std::snprintf(text, sizeof(text), "OK %016llx", static_cast<unsigned long long>(fnv1a(data)));
        return text;
    }
    if(w.size() >= 3 && w[1] == "fault") {
        // The plain forms need exactly three words and nack exactly four, so extra trailing words
        // fall back to the usage text.
        const bool plain = w.size() == 3 && (w[2] == "none" || w[2] == "short" || w[2] == "silent");
        const bool nack = w.size() == 4 && w[2] == "nack" &&
                          (w[3] == "init" || w[3] == "deinit" || w[3] == "read" || w[3] == "write" || w[3] == "wipe");
        if(!plain && !nack) return kUsage;
        // The line is rebuilt from the words with single spaces. For example, the words backup,
        // fault, nack, read give "backup fault nack read".
        std::string line = "backup fault " + w[2] + (nack ? " " + w[3] : "");
        // The reply below is OK whatever the sink does with the line.
        sink(line);
        return "OK " + line;
    }
    return kUsage;
}

} // namespace board
