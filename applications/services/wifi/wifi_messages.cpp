// Checks of what the co-processor reports, before the service hands it on.

#include "wifi_messages.h"

#include <cstring>

namespace {

// True when the field needed cutting.
bool cut_ssid(char (&ssid)[WIFI_SSID_SIZE]) {
    // Reads the last two bytes of the field before clearing them, so the result reports whether
    // the SSID ran past 32 bytes; an SSID that already ends earlier comes back unchanged and
    // reports false.
    const bool cut = ssid[WIFI_SSID_MAX_LENGTH] != '\0' || ssid[WIFI_SSID_MAX_LENGTH + 1] != '\0';
    memset(&ssid[WIFI_SSID_MAX_LENGTH], 0, WIFI_SSID_SIZE - WIFI_SSID_MAX_LENGTH);
    return cut;
}

} // namespace

uint8_t wifi_messages_take_scan(const WifiResponse* response, WifiScanResult* out, uint8_t max_count, bool* repaired) {
    // A count above WIFI_SCAN_RESULTS_MAX already counts as a repair: a reported 30 is read as 28.
    bool fixed = response->scan.count > WIFI_SCAN_RESULTS_MAX;
    const uint8_t reported = fixed ? WIFI_SCAN_RESULTS_MAX : response->scan.count;
    uint8_t taken = 0;
    // Stops once `out` holds max_count results, so entries past that point are never examined and
    // cannot set `repaired`.
    for(uint8_t i = 0; i < reported && taken < max_count; i++) {
        const WifiScanResult& result = response->scan.scan_results[i];
        // A skipped entry does not use a slot in `out`, so later valid results move up.
        if(result.security_mode >= WifiSecurityModeMax) {
            fixed = true;
            continue;
        }
        out[taken] = result;
        if(cut_ssid(out[taken].ssid)) fixed = true;
        taken++;
    }
    if(repaired != nullptr) *repaired = fixed;
    return taken;
}

bool wifi_messages_take_info(const WifiResponse* response, WifiInfo* out) {
    const WifiInfo& info = response->info;
    // Checked on the source before anything is copied, so `out` is untouched on false.
    if(info.state >= WifiStateMax || info.securiy_mode >= WifiSecurityModeMax) return false;
    *out = info;
    // Unlike the scan, a cut here is not reported.
    cut_ssid(out->ssid);
    return true;
}
