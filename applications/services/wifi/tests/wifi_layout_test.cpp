// The messages on the Wi-Fi channel, byte by byte: a request filled through its fields must put
// each value at the offset the co-processor reads, and response bytes placed at the
// co-processor's offsets must read back through the fields.

#include <wifi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

WifiIpv4 quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t octets[4] = {a, b, c, d};
    WifiIpv4 address;
    memcpy(&address, octets, 4);
    return address;
}

// Expected bytes: a run of `bytes` at `offset`.
struct ByteRun {
    size_t offset;
    std::vector<uint8_t> bytes;
};

TEST(WifiLayout, ConnectRequestBytes) {
    WifiRequest request;
    memset(&request, 0, sizeof(request));
    request.type = WifiRequestTypeConnect;
    WifiCredentials& credentials = request.connect_request.credentials;
    memcpy(credentials.ssid, "Net", 3);
    memset(credentials.ssid + 3, 0, sizeof(credentials.ssid) - 4);
    credentials.ssid[33] = 'Z'; // last byte of the field
    memcpy(credentials.passphrase, "pw", 2);
    credentials.passphrase[63] = 'Q';
    credentials.security_mode = WifiSecurityModeWpa2;
    WifiIpConfig& ip = request.connect_request.ip;
    ip.mgmt = WifiIpManagementStatic;
    ip.type = WifiIpTypeV4;
    ip.ip4.address = quad(10, 0, 5, 20);
    ip.ip4.gateway = quad(10, 0, 5, 2);
    ip.ip4.mask = quad(255, 255, 255, 0);
    ip.ip6.local.addr[0] = 0x11223344;
    ip.ip6.global.addr[3] = 0x55667788;
    ip.ip6.gateway.addr[1] = 0x99AABBCC;

    const std::vector<ByteRun> expected = {
        {0, {3}},                             // type Connect
        {4, {'N', 'e', 't', 0}},              // credentials.ssid
        {37, {'Z'}},                          // ssid[33]
        {38, {'p', 'w', 0}},                  // credentials.passphrase at 4 + 34
        {101, {'Q'}},                         // passphrase[63]
        {102, {2}},                           // security_mode at 4 + 98
        {104, {0, 0}},                        // ip.mgmt static, ip.type v4
        {108, {10, 0, 5, 20}},                // ip4.address at 104 + 4
        {112, {10, 0, 5, 2}},                 // ip4.gateway
        {116, {255, 255, 255, 0}},            // ip4.mask
        {120, {0x44, 0x33, 0x22, 0x11}},      // ip6.local word 0 (little-endian) at 104 + 16
        {136 + 12, {0x88, 0x77, 0x66, 0x55}}, // ip6.global word 3
        {152 + 4, {0xCC, 0xBB, 0xAA, 0x99}},  // ip6.gateway word 1
    };
    ASSERT_EQ(sizeof(request), 168u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&request);
    for(const ByteRun& run : expected)
        for(size_t i = 0; i < run.bytes.size(); i++)
            EXPECT_EQ(bytes[run.offset + i], run.bytes[i]) << "byte " << run.offset + i;
}

TEST(WifiLayout, ResponsesReadAtTheirOffsets) {
    std::vector<uint8_t> wire(1016, 0);
    ASSERT_EQ(sizeof(WifiResponse), wire.size());

    // Init: type, status, hardware address at 4.
    wire[0] = WifiRequestTypeInit;
    wire[1] = WifiStatusAlreadyInitialized;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(&wire[4], mac, 6);
    WifiResponse response;
    memcpy(&response, wire.data(), wire.size());
    EXPECT_EQ(response.type, WifiRequestTypeInit);
    EXPECT_EQ(response.status, WifiStatusAlreadyInitialized);
    EXPECT_EQ(memcmp(response.hw_address.bytes, mac, 6), 0);

    // Scan: 36-byte results from 4, the count at 1012.
    std::fill(wire.begin(), wire.end(), 0);
    wire[0] = WifiRequestTypeScan;
    const size_t last = 4 + 27 * 36;
    memcpy(&wire[4], "First", 5);
    wire[4 + 34] = WifiSecurityModeWpa3;
    wire[4 + 35] = 200;
    memcpy(&wire[last], "Last", 4);
    wire[last + 34] = WifiSecurityModeOpen;
    wire[last + 35] = 17;
    wire[1012] = 28;
    memcpy(&response, wire.data(), wire.size());
    EXPECT_EQ(response.scan.count, 28);
    EXPECT_STREQ(response.scan.scan_results[0].ssid, "First");
    EXPECT_EQ(response.scan.scan_results[0].security_mode, WifiSecurityModeWpa3);
    EXPECT_EQ(response.scan.scan_results[0].rssi, 200);
    EXPECT_STREQ(response.scan.scan_results[27].ssid, "Last");
    EXPECT_EQ(response.scan.scan_results[27].rssi, 17);

    // GetInfo: ssid at 4, security at 4 + 34, ip_config at 4 + 36, state at 4 + 100.
    std::fill(wire.begin(), wire.end(), 0);
    wire[0] = WifiRequestTypeGetInfo;
    memcpy(&wire[4], "Home", 4);
    wire[4 + 34] = WifiSecurityModeWpaWpa2Mixed;
    wire[4 + 36] = WifiIpManagementDynamic;
    wire[4 + 37] = WifiIpTypeV6;
    const uint8_t address[4] = {192, 168, 4, 7};
    memcpy(&wire[4 + 40], address, 4);
    wire[4 + 40 + 12 + 16] = 0xAB; // ip6.global, lowest byte of word 0
    wire[4 + 100] = WifiStateUp;
    memcpy(&response, wire.data(), wire.size());
    EXPECT_STREQ(response.info.ssid, "Home");
    EXPECT_EQ(response.info.securiy_mode, WifiSecurityModeWpaWpa2Mixed);
    EXPECT_EQ(response.info.ip_config.mgmt, WifiIpManagementDynamic);
    EXPECT_EQ(response.info.ip_config.type, WifiIpTypeV6);
    EXPECT_EQ(response.info.ip_config.ip4.address, quad(192, 168, 4, 7));
    EXPECT_EQ(response.info.ip_config.ip6.global.addr[0], 0xABu);
    EXPECT_EQ(response.info.state, WifiStateUp);
}

} // namespace
