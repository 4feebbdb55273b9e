// The network list's text from the radio's scan results, which come from the co-processor and
// are not trusted: an SSID field without terminator, unprintable bytes, an unknown security
// byte; and the order, strongest first.

#include <wifi_scan_screen.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

WifiScanResult result(const char* ssid, uint8_t security, uint8_t rssi) {
    WifiScanResult r;
    memset(&r, 0, sizeof(r));
    strncpy(r.ssid, ssid, sizeof(r.ssid));
    r.security_mode = security;
    r.rssi = rssi;
    return r;
}

std::string line(const WifiScanResult& r, size_t size = 64) {
    char text[64];
    wifi_scan_format_line(&r, text, size);
    return text;
}

TEST(WifiScanFormat, Lines) {
    EXPECT_EQ(line(result("KivoNet", WifiSecurityModeWpa2, 50)), "-50dBm WPA2 KivoNet");
    EXPECT_EQ(line(result("Cafe", WifiSecurityModeOpen, 81)), "-81dBm Open Cafe");
    EXPECT_EQ(line(result("", WifiSecurityModeWpa3, 40)), "-40dBm WPA3 (hidden)");
    EXPECT_EQ(line(result("Odd", WifiSecurityModeMax, 40)), "-40dBm ? Odd");
    EXPECT_EQ(line(result("Odd", 0xFF, 40)), "-40dBm ? Odd");
    EXPECT_EQ(line(result("tab\there\x7f", WifiSecurityModeWep, 60)), "-60dBm WEP tab?here?");
    // Cut to the buffer, terminated.
    EXPECT_EQ(line(result("KivoNet", WifiSecurityModeWpa2, 50), 8), "-50dBm ");

    // All 34 bytes of the field filled, no terminator: at most 32 characters are shown and
    // nothing past the field is taken into the line.
    WifiScanResult full;
    memset(full.ssid, 'A', sizeof(full.ssid));
    full.security_mode = WifiSecurityModeWpa2;
    full.rssi = 30;
    EXPECT_EQ(line(full), "-30dBm WPA2 " + std::string(32, 'A'));
}

TEST(WifiScanFormat, StrongestFirstKeepingTies) {
    WifiScanResult results[] = {
        result("far", 0, 90),
        result("near", 0, 30),
        result("mid-a", 0, 60),
        result("mid-b", 0, 60),
    };
    wifi_scan_sort(results, 4);
    const char* expected[] = {"near", "mid-a", "mid-b", "far"};
    for(size_t i = 0; i < 4; i++) EXPECT_STREQ(results[i].ssid, expected[i]) << i;
    wifi_scan_sort(results, 0); // nothing to sort is fine
}

} // namespace
