/*
 * Handles the wifi subcommands against the access-point list kept in the state folder. Listing
 * loads the list and prints it. Adding, removing and range changes go through edit_networks, which
 * loads the list, applies one edit, saves it only on success and then sends "wifi networks" to the
 * sink so the model reloads it. A fault word is only validated and forwarded to the sink.
 */
#include "wifi_control.h"

#include <virtual_board.h>
#include <wifi_access_points.h>
#include <wifi_messages.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace board {

namespace {

namespace wifi = coproc::wifi;

const char kUsage[] = "ERR usage: wifi ap list | wifi ap add <ssid> open [dBm] | wifi ap add <ssid> <security> "
                      "<passphrase> [dBm] | wifi ap remove <ssid> | wifi range <ssid> <in|out> | wifi fault "
                      "<none|size|type|ssid34|unasked>";

// Requires the whole text to be one signed integer, so "-60" is accepted while "-60dBm" and "" are
// not.
bool parse_signal(const std::string& text, int& dbm) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), dbm);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string list_line(const std::vector<wifi::AccessPoint>& list) {
    if(list.empty()) return "OK none";
    std::string line = "OK";
    for(const wifi::AccessPoint& ap : list) {
        // The first entry is preceded by a space and later ones by ", ". For example, two networks
        // give "OK a <security> -50dBm in, b <security> -70dBm out".
        line += (line.size() > 2 ? ", " : " ") + ap.ssid + " " + wifi::kSecurityNames[ap.security] + " " +
                std::to_string(ap.signal_dbm) + "dBm " + (ap.in_range ? "in" : "out");
    }
    return line;
}

// Applies `edit` to the networks file and tells the model to read it again.
template <typename Edit>
std::string edit_networks(VirtualBoard& b, const ControlEventSink& sink, Edit edit) {
    std::vector<wifi::AccessPoint> list;
    std::string error;
    if(!wifi::access_points_load(b.options.state_dir, list, &error)) return "ERR " + error;
    std::string answer = edit(list);
    // Only an answer starting with "OK" is saved and announced. An ERR from the edit leaves the
    // file untouched and sends no event.
    if(answer.rfind("OK", 0) != 0) return answer;
    if(!wifi::access_points_save(b.options.state_dir, list, &error)) return "ERR " + error;
    sink("wifi networks");
    return answer;
}

std::vector<wifi::AccessPoint>::iterator find(std::vector<wifi::AccessPoint>& list, const std::string& ssid) {
    return std::find_if(list.begin(), list.end(), [&](const wifi::AccessPoint& ap) { return ap.ssid == ssid; });
}

} // namespace

std::string run_wifi_command(VirtualBoard& b, const std::vector<std::string>& w, const ControlEventSink& sink) {
    if(w.size() == 3 && w[1] == "ap" && w[2] == "list") {
        std::vector<wifi::AccessPoint> list;
        std::string error;
        if(!wifi::access_points_load(b.options.state_dir, list, &error)) return "ERR " + error;
        return list_line(list);
    }
    // The layout depends on security. An open network is "wifi ap add ssid open [dBm]", so it has
    // 5 or 6 words. Any other mode has a passphrase at word 5 and an optional dBm at word 6, so it
    // has 6 or 7 words.
    if(w.size() >= 5 && w.size() <= 7 && w[1] == "ap" && w[2] == "add") {
        wifi::AccessPoint ap;
        ap.ssid = w[3];
        std::string security = w[4];
        // The security word is lowercased before lookup, so "OPEN" and "open" match. Error replies
        // echo the word as typed.
        std::transform(security.begin(), security.end(), security.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        auto mode = wifi::security_from_name(security);
        if(!mode) return "ERR unknown security '" + w[4] + "'";
        ap.security = *mode;
        size_t next = 5;
        if(ap.security != wifi::kSecurityOpen) {
            if(w.size() < 6) return "ERR a " + security + " network needs a passphrase";
            ap.passphrase = w[next++];
        }
        if(next < w.size() && !parse_signal(w[next++], ap.signal_dbm)) return "ERR signal must be a number of dBm";
        // Rejects leftover words, such as a seventh word on an open network.
        if(next != w.size()) return kUsage;
        std::string why = wifi::access_point_check(ap);
        if(!why.empty()) return "ERR " + why;
        return edit_networks(b, sink, [&](std::vector<wifi::AccessPoint>& list) -> std::string {
            // SSIDs are compared exactly, so names that differ only in case count as separate
            // networks.
            if(find(list, ap.ssid) != list.end()) return "ERR " + ap.ssid + " is listed already";
            if(list.size() >= wifi::kAccessPointsMax) return "ERR 64 networks are listed already";
            list.push_back(ap);
            return "OK wifi ap add " + ap.ssid;
        });
    }
    if(w.size() == 4 && w[1] == "ap" && w[2] == "remove") {
        return edit_networks(b, sink, [&](std::vector<wifi::AccessPoint>& list) -> std::string {
            auto at = find(list, w[3]);
            if(at == list.end()) return "ERR no network " + w[3];
            list.erase(at);
            return "OK wifi ap remove " + w[3];
        });
    }
    if(w.size() == 4 && w[1] == "range" && (w[3] == "in" || w[3] == "out")) {
        return edit_networks(b, sink, [&](std::vector<wifi::AccessPoint>& list) -> std::string {
            auto at = find(list, w[2]);
            if(at == list.end()) return "ERR no network " + w[2];
            // The range flag is saved into the file, so it survives until changed and is seen by
            // the model after the reload event.
            at->in_range = w[3] == "in";
            return "OK wifi range " + w[2] + " " + w[3];
        });
    }
    if(w.size() == 3 && w[1] == "fault") {
        const std::string& what = w[2];
        if(what != "none" && what != "size" && what != "type" && what != "ssid34" && what != "unasked") return kUsage;
        // carried out by the co-processor model, on its next response concerned
        sink("wifi fault " + what);
        return "OK wifi fault " + what;
    }
    return kUsage;
}

} // namespace board
