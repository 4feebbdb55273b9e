/*
 * Reads, checks and writes the list of simulated access points as a JSON document, using cJSON.
 * access_points_parse builds a complete new list, applying access_point_check and a duplicate-SSID
 * check to each entry, and hands it over only when every entry passes. access_points_format writes
 * the same shape back, with lower-case mode names and no passphrase for open networks.
 * access_points_load reads the file, or writes the defaults through access_points_save when the
 * file is missing. access_points_save writes a temporary file beside the target and renames it
 * over the target.
 */
#include "wifi_access_points.h"

#include "wifi_messages.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace coproc::wifi {

namespace {

// Lets JsonPtr free a whole cJSON tree with cJSON_Delete, so every early return in parse and
// format releases it.
struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Works on a copy; the cast to unsigned char keeps bytes above 127 from reaching tolower as
// negative values.
std::string lower(std::string text) {
    for(char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string file_path(const std::string& state_dir) {
    return state_dir + "/" + kNetworksFile;
}

} // namespace

// One secured entry with a passphrase and one open entry without, both in range; with signals of
// -45 and -61, a scan lists the secured one first.
std::vector<AccessPoint> default_access_points() {
    return {
        AccessPoint{"KivoNet", 2, "focus-timer-72", -45, true},
        AccessPoint{"KivoNet-Guest", kSecurityOpen, "", -61, true},
    };
}

// Returns the first broken rule in this order, or an empty string. Since kPassphraseField is 64,
// the size test allows 1..63 bytes. Zero bytes are refused because the message fields are read
// only up to their first zero byte.
std::string access_point_check(const AccessPoint& ap) {
    if(ap.ssid.empty() || ap.ssid.size() > kSsidMax) return "ssid must have 1 to 32 bytes";
    if(ap.ssid.find('\0') != std::string::npos) return "ssid holds a zero byte";
    if(ap.security >= kSecurityModeCount) return "unknown security mode";
    if(ap.security == kSecurityOpen && !ap.passphrase.empty()) return "an open network has no passphrase";
    if(ap.security != kSecurityOpen && (ap.passphrase.empty() || ap.passphrase.size() >= kPassphraseField))
        return "passphrase must have 1 to 63 bytes";
    if(ap.passphrase.find('\0') != std::string::npos) return "passphrase holds a zero byte";
    if(ap.signal_dbm < -100 || ap.signal_dbm > 0) return "signal must be -100..0 dBm";
    return "";
}

// Fills a local vector so the caller's list stays untouched on any failure; error may be null.
bool access_points_parse(const std::string& text, std::vector<AccessPoint>& list, std::string* error) {
    auto fail = [&](const std::string& why) {
        if(error) *error = why;
        return false;
    };
    JsonPtr root(cJSON_ParseWithLength(text.data(), text.size()));
    if(!root || !cJSON_IsObject(root.get())) return fail("not a JSON object");
    const cJSON* networks = cJSON_GetObjectItemCaseSensitive(root.get(), "networks");
    if(!cJSON_IsArray(networks)) return fail("\"networks\" must be an array");
    std::vector<AccessPoint> parsed;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, networks) {
        // Any failure returns, so the accepted count plus one is the entry's 1-based position in
        // the array.
        const std::string where = "network " + std::to_string(parsed.size() + 1) + ": ";
        if(!cJSON_IsObject(item)) return fail(where + "not an object");
        const cJSON* ssid = cJSON_GetObjectItemCaseSensitive(item, "ssid");
        const cJSON* security = cJSON_GetObjectItemCaseSensitive(item, "security");
        const cJSON* passphrase = cJSON_GetObjectItemCaseSensitive(item, "passphrase");
        const cJSON* signal = cJSON_GetObjectItemCaseSensitive(item, "signal");
        const cJSON* in_range = cJSON_GetObjectItemCaseSensitive(item, "in_range");
        if(!cJSON_IsString(ssid)) return fail(where + "\"ssid\" must be a string");
        if(!cJSON_IsString(security)) return fail(where + "\"security\" must be a string");
        if(passphrase && !cJSON_IsString(passphrase)) return fail(where + "\"passphrase\" must be a string");
        // -45 passes this test, while -45.5 fails it.
        if(signal && (!cJSON_IsNumber(signal) || signal->valuedouble != std::floor(signal->valuedouble)))
            return fail(where + "\"signal\" must be a whole number");
        if(in_range && !cJSON_IsBool(in_range)) return fail(where + "\"in_range\" must be true or false");
        AccessPoint ap;
        ap.ssid = ssid->valuestring;
        // Lowering first lets a name in any case match, so "WPA2" finds "wpa2".
        auto mode = security_from_name(lower(security->valuestring));
        if(!mode) return fail(where + "unknown security \"" + std::string(security->valuestring) + "\"");
        ap.security = *mode;
        if(passphrase) ap.passphrase = passphrase->valuestring;
        // Values beyond ±1000 are set to -1000 so that access_point_check rejects them with the
        // signal message; 5000 becomes -1000.
        if(signal) ap.signal_dbm = signal->valuedouble < -1000 || signal->valuedouble > 1000 ? -1000 : signal->valueint;
        if(in_range) ap.in_range = cJSON_IsTrue(in_range);
        std::string why = access_point_check(ap);
        if(!why.empty()) return fail(where + why);
        // Comparison is exact and case-sensitive, so "Home" and "home" may both be listed.
        for(const AccessPoint& other : parsed)
            if(other.ssid == ap.ssid) return fail(where + "ssid \"" + ap.ssid + "\" is listed twice");
        // Checked before the push, so the 65th entry fails the whole parse.
        if(parsed.size() == kAccessPointsMax) return fail("more than 64 networks");
        parsed.push_back(std::move(ap));
    }
    list = std::move(parsed);
    return true;
}

std::string access_points_format(const std::vector<AccessPoint>& list) {
    JsonPtr root(cJSON_CreateObject());
    cJSON* networks = cJSON_AddArrayToObject(root.get(), "networks");
    for(const AccessPoint& ap : list) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "ssid", ap.ssid.c_str());
        // The modulo keeps an out-of-range mode from indexing past the name table.
        cJSON_AddStringToObject(item, "security", kSecurityNames[ap.security % kSecurityModeCount]);
        if(ap.security != kSecurityOpen) cJSON_AddStringToObject(item, "passphrase", ap.passphrase.c_str());
        cJSON_AddNumberToObject(item, "signal", ap.signal_dbm);
        cJSON_AddBoolToObject(item, "in_range", ap.in_range);
        cJSON_AddItemToArray(networks, item);
    }
    // The printed text is released with cJSON_free; a failed print yields just "\n".
    char* printed = cJSON_Print(root.get());
    std::string text = printed ? printed : "";
    cJSON_free(printed);
    return text + "\n";
}

bool access_points_load(const std::string& state_dir, std::vector<AccessPoint>& list, std::string* error) {
    std::ifstream in(file_path(state_dir), std::ios::binary);
    if(!in) {
        // Only a missing file is replaced by the defaults. The save's result is returned, and list
        // already holds the defaults even when that save fails.
        if(errno != ENOENT) {
            if(error) *error = file_path(state_dir) + ": " + std::strerror(errno);
            return false;
        }
        list = default_access_points();
        return access_points_save(state_dir, list, error);
    }
    std::ostringstream text;
    text << in.rdbuf();
    if(!access_points_parse(text.str(), list, error)) {
        // Prefixes the parser's message with the file path.
        if(error) *error = file_path(state_dir) + ": " + *error;
        return false;
    }
    return true;
}

bool access_points_save(const std::string& state_dir, const std::vector<AccessPoint>& list, std::string* error) {
    const std::string path = file_path(state_dir);
    // a unique temporary name: the board and the model may both write a missing file at once
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << access_points_format(list);
        // A failed write removes the partial temporary file and leaves the existing file as it
        // was.
        if(!out.flush()) {
            if(error) *error = temp + ": cannot write";
            std::remove(temp.c_str());
            return false;
        }
    }
    // rename replaces the target in one step, so a reader sees either the old or the new file,
    // never a partial one.
    if(std::rename(temp.c_str(), path.c_str()) != 0) {
        if(error) *error = path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace coproc::wifi
