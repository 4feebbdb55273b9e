// What the service takes from the co-processor's scan and info answers, including faulty ones.

#include <wifi_messages.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds a zeroed Scan answer with all 28 slots filled, whatever `count` says: slot i gets SSID
// "net<i>", security mode i mod WifiSecurityModeMax (always in range) and rssi 100 + i, so a slot
// read past the count would still look valid.
WifiResponse scan_response(uint8_t count) {
    WifiResponse response;
    memset(&response, 0, sizeof(response));
    response.type = WifiRequestTypeScan;
    for(int i = 0; i < WIFI_SCAN_RESULTS_MAX; i++) {
        snprintf(response.scan.scan_results[i].ssid, WIFI_SSID_SIZE, "net%d", i);
        response.scan.scan_results[i].security_mode = uint8_t(i % WifiSecurityModeMax);
        response.scan.scan_results[i].rssi = uint8_t(100 + i);
    }
    response.scan.count = count;
    return response;
}

TEST(WifiMessages, ScanCopiesWhatFits) {
    const struct {
        uint8_t reported, max_count, taken;
    } cases[] = {
        {28, 5, 5}, {28, 30, 28}, {0, 20, 0}, {3, 20, 3}, {255, 30, 28}, // a count beyond the array is taken as 28
    };
    for(const auto& c : cases) {
        const WifiResponse response = scan_response(c.reported);
        WifiScanResult out[40];
        // The 0xEE fill marks untouched memory, and `out` has 40 entries, so out[taken] exists
        // even when 28 are taken.
        memset(out, 0xEE, sizeof(out));
        // Because it starts at true, the check below passes for counts of 28 or less only if the
        // call writes false.
        bool repaired = true;
        EXPECT_EQ(wifi_messages_take_scan(&response, out, c.max_count, &repaired), c.taken);
        EXPECT_EQ(repaired, c.reported > WIFI_SCAN_RESULTS_MAX);
        for(uint8_t i = 0; i < c.taken; i++) {
            EXPECT_EQ(std::string(out[i].ssid), "net" + std::to_string(i));
            EXPECT_EQ(out[i].rssi, 100 + i);
        }
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&out[c.taken])[0], 0xEE) << "wrote past the results";
    }
}

TEST(WifiMessages, ScanRepairsFaultyResults) {
    // Of four results, slot 1 gets 34 bytes with no terminator and slot 2 an out-of-range mode:
    // slot 1 is kept and cut to 32 bytes, slot 2 is dropped, so out holds source slots 0, 1 and 3.
    WifiResponse response = scan_response(4);
    memset(response.scan.scan_results[1].ssid, 'A', WIFI_SSID_SIZE);   // 34 bytes, no terminator
    response.scan.scan_results[2].security_mode = WifiSecurityModeMax; // outside the enumeration
    WifiScanResult out[4];
    bool repaired = false;
    ASSERT_EQ(wifi_messages_take_scan(&response, out, 4, &repaired), 3);
    EXPECT_TRUE(repaired);
    EXPECT_EQ(std::string(out[1].ssid), std::string(32, 'A'));
    EXPECT_EQ(out[1].ssid[33], '\0');
    EXPECT_EQ(std::string(out[2].ssid), "net3") << "the unknown security result is left out";
}

TEST(WifiMessages, InfoChecked) {
    WifiResponse response;
    memset(&response, 0, sizeof(response));
    response.type = WifiRequestTypeGetInfo;
    memset(response.info.ssid, 'B', WIFI_SSID_SIZE);
    response.info.securiy_mode = WifiSecurityModeWpa2;
    response.info.state = WifiStateUp;
    WifiInfo info;
    ASSERT_TRUE(wifi_messages_take_info(&response, &info));
    EXPECT_EQ(std::string(info.ssid), std::string(32, 'B'));
    EXPECT_EQ(info.state, WifiStateUp);

    response.info.state = WifiStateMax;
    EXPECT_FALSE(wifi_messages_take_info(&response, &info));
    // State is put back in range so that the next rejection comes from the security mode 200
    // alone.
    response.info.state = WifiStateDown;
    response.info.securiy_mode = 200;
    EXPECT_FALSE(wifi_messages_take_info(&response, &info));
}

} // namespace
