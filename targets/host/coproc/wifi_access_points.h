#pragma once

// The access points the radio can see: the file `wifi-networks.json` of the board state folder.
// Both the co-processor model (which reads it) and the board control interface (which edits it
// for the `wifi ap` and `wifi range` commands) use this code, so the file has one reader and
// one writer format.
//
//   {"networks": [{"ssid": "KivoNet", "security": "wpa2", "passphrase": "...",
//                  "signal": -45, "in_range": true}, ...]}
//
// ssid: 1..32 bytes, unique. security: a security mode name (any case; written in lower case).
// passphrase: required for every mode but "open" (1..63 bytes), absent for "open". signal:
// dBm, -100..0 (default -50). in_range: whether the radio can hear it now (default true).

#include <cstdint>
#include <string>
#include <vector>

namespace coproc::wifi {

constexpr const char* kNetworksFile = "wifi-networks.json";
constexpr size_t kAccessPointsMax = 64;

struct AccessPoint {
    std::string ssid;
    uint8_t security = 0;
    std::string passphrase;
    int signal_dbm = -50;
    bool in_range = true;
};

/// The two networks a new state folder offers: "KivoNet-Guest" (open) and "KivoNet" (WPA2).
std::vector<AccessPoint> default_access_points();

/// Checks one access point against the rules above; an empty text when it is valid.
std::string access_point_check(const AccessPoint& ap);

/// Parses the file's text; false with `error` set when any rule is broken (nothing is kept then).
bool access_points_parse(const std::string& text, std::vector<AccessPoint>& list, std::string* error);
std::string access_points_format(const std::vector<AccessPoint>& list);

/// Reads `<state_dir>/wifi-networks.json`. A missing file is created with the defaults.
bool access_points_load(const std::string& state_dir, std::vector<AccessPoint>& list, std::string* error);
/// Replaces the file as a whole (written beside it, then renamed over it).
bool access_points_save(const std::string& state_dir, const std::vector<AccessPoint>& list, std::string* error);

} // namespace coproc::wifi
