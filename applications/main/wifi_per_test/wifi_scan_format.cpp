// Text of the network list. The results come from the co-processor, so nothing in them is
// trusted: the SSID field may lack its terminator and the security byte may be anything.

#include "wifi_scan_screen.h"

#include <core/check.h>

#include <algorithm>
#include <stdio.h>

const char* wifi_scan_security_name(uint8_t security_mode) {
    static const char* const names[WifiSecurityModeMax] = {
        "Open", "WPA", "WPA2", "WEP", "WPA-E", "WPA2-E", "WPA/WPA2", "WPA3", "WPA3-T", "WPA3-E", "WPA3-TE",
    };
    return security_mode < WifiSecurityModeMax ? names[security_mode] : "?";
}

void wifi_scan_format_line(const WifiScanResult* result, char* out, size_t size) {
    quon_check(result);
    quon_check(out);
    quon_check(size > 0);
    char ssid[WIFI_SSID_MAX_LENGTH + 1];
    size_t length = 0;
    while(length < WIFI_SSID_MAX_LENGTH && result->ssid[length]) {
        const char c = result->ssid[length];
        ssid[length] = (c >= 0x20 && c < 0x7F) ? c : '?';
        length++;
    }
    ssid[length] = '\0';
    // Signal and security first: a long name is what the panel's edge cuts.
    snprintf(out, size, "-%udBm %s %s", result->rssi, wifi_scan_security_name(result->security_mode),
             length ? ssid : "(hidden)");
}

void wifi_scan_sort(WifiScanResult* results, size_t count) {
    quon_check(results || count == 0);
    std::stable_sort(results, results + count,
                     [](const WifiScanResult& a, const WifiScanResult& b) { return a.rssi < b.rssi; });
}
