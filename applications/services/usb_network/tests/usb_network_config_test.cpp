// The DHCP pool derived from the device address, and the settings file's rules.

#include <usb_network_config_i.h>

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One pool case: the device address, the netmask, and the expected pool addresses in the order
// they are handed out.
struct PoolCase {
    UsbNetworkIp device;
    UsbNetworkIp netmask;
    std::vector<std::array<uint8_t, 4>> pool;
};

// gtest prints this for a failing parameter, so the report shows the device address and mask in
// dotted form.
void PrintTo(const PoolCase& c, std::ostream* out) {
    *out << int(c.device.a) << "." << int(c.device.b) << "." << int(c.device.c) << "." << int(c.device.d) << " mask "
         << int(c.netmask.a) << "." << int(c.netmask.b) << "." << int(c.netmask.c) << "." << int(c.netmask.d);
}

class PoolTest : public testing::TestWithParam<PoolCase> {};

TEST_P(PoolTest, HostAddressesAfterTheDevicesOwn) {
    const PoolCase& c = GetParam();
    dhcp_entry_t entries[USB_NETWORK_POOL_SIZE];
    // Every byte starts as 0xAA, so any field the code leaves unwritten fails the lease, MAC or
    // state check. Comparing the whole vector also checks the count that was returned.
    memset(entries, 0xAA, sizeof(entries));
    const size_t count = usb_network_pool_compute(&c.device, &c.netmask, entries);
    std::vector<std::array<uint8_t, 4>> pool;
    for(size_t i = 0; i < count; i++) {
        pool.push_back({entries[i].addr[0], entries[i].addr[1], entries[i].addr[2], entries[i].addr[3]});
        // 86400 s is USB_NETWORK_LEASE_SECONDS.
        EXPECT_EQ(entries[i].lease, 86400u);
        EXPECT_EQ(0, memcmp(entries[i].mac, "\0\0\0\0\0\0", 6));
        EXPECT_EQ(entries[i].state, DhcpEntryFree);
    }
    EXPECT_EQ(pool, c.pool);
}

constexpr UsbNetworkIp k24{255, 255, 255, 0};

INSTANTIATE_TEST_SUITE_P(
    Addresses, PoolTest,
    testing::Values(
        // In the middle of the subnet, at its start and at its end.
        PoolCase{{10, 0, 4, 20}, k24, {{10, 0, 4, 21}, {10, 0, 4, 22}, {10, 0, 4, 23}}},
        PoolCase{{192, 168, 7, 1}, k24, {{192, 168, 7, 2}, {192, 168, 7, 3}, {192, 168, 7, 4}}},
        PoolCase{{192, 168, 7, 254}, k24, {{192, 168, 7, 1}, {192, 168, 7, 2}, {192, 168, 7, 3}}},
        PoolCase{{10, 1, 2, 252}, k24, {{10, 1, 2, 253}, {10, 1, 2, 254}, {10, 1, 2, 1}}},
        // A device set to the subnet's broadcast or network address still hands out hosts only.
        PoolCase{{10, 1, 2, 255}, k24, {{10, 1, 2, 1}, {10, 1, 2, 2}, {10, 1, 2, 3}}},
        PoolCase{{10, 1, 2, 0}, k24, {{10, 1, 2, 1}, {10, 1, 2, 2}, {10, 1, 2, 3}}},
        // Wider subnets: .255 and .0 of the last octet are hosts unless they are the subnet's
        // own broadcast address; .0 is skipped as before.
        PoolCase{{172, 16, 3, 254}, {255, 255, 0, 0}, {{172, 16, 3, 255}, {172, 16, 3, 1}, {172, 16, 3, 2}}},
        PoolCase{{172, 16, 255, 254}, {255, 255, 0, 0}, {{172, 16, 255, 1}, {172, 16, 255, 2}, {172, 16, 255, 3}}},
        // Narrower subnets: the pool stays inside the device's own block.
        PoolCase{{10, 0, 4, 126}, {255, 255, 255, 128}, {{10, 0, 4, 1}, {10, 0, 4, 2}, {10, 0, 4, 3}}},
        PoolCase{{10, 0, 4, 200}, {255, 255, 255, 128}, {{10, 0, 4, 201}, {10, 0, 4, 202}, {10, 0, 4, 203}}},
        PoolCase{{10, 0, 4, 253}, {255, 255, 255, 248}, {{10, 0, 4, 254}, {10, 0, 4, 249}, {10, 0, 4, 250}}},
        PoolCase{{10, 0, 4, 5}, {255, 255, 255, 252}, {{10, 0, 4, 6}}},
        PoolCase{{10, 0, 4, 6}, {255, 255, 255, 252}, {{10, 0, 4, 5}}}));

// A settings file's text, the expected return of apply_json, and the host name, ip and netmask
// expected afterwards.
struct SettingsCase {
    const char* json;
    bool parsed;
    const char* hostname;
    UsbNetworkIp ip;
    UsbNetworkIp netmask;
};

// An empty text would print as nothing, so it is shown as "(empty)".
void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << (c.json[0] ? c.json : "(empty)");
}

class SettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, PresentValidKeysReplaceDefaults) {
    const SettingsCase& c = GetParam();
    UsbNetworkSettings settings;
    // The defaults are loaded first, so every case checks what is left when keys are missing,
    // wrong or rejected, whether or not parsing succeeded.
    usb_network_settings_set_defaults(&settings);
    EXPECT_EQ(usb_network_settings_apply_json(&settings, c.json, strlen(c.json)), c.parsed) << c.json;
    EXPECT_STREQ(settings.hostname, c.hostname);
    EXPECT_EQ(0, memcmp(&settings.address.ip, &c.ip, 4)) << c.json;
    EXPECT_EQ(0, memcmp(&settings.address.netmask, &c.netmask, 4)) << c.json;
    // Holds even for the case whose file carries a "gateway" key.
    EXPECT_EQ(0, memcmp(&settings.address.gateway, "\0\0\0\0", 4)) << "no key sets the gateway";
}

// The defaults listed for usb_network_settings_set_defaults.
constexpr UsbNetworkIp kIp{10, 0, 4, 20};
constexpr UsbNetworkIp kMask{255, 255, 255, 0};

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsTest,
    testing::Values(
        SettingsCase{"{}", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"ip":"192.168.7.1"})", true, "kivobar", {192, 168, 7, 1}, kMask},
        SettingsCase{R"({"hostname":"desk","ip":"10.9.8.7","netmask":"255.255.0.0","gateway":"10.9.8.1"})",
                     true,
                     "desk",
                     {10, 9, 8, 7},
                     {255, 255, 0, 0}},
        SettingsCase{R"({"ip":"10.0.4.256"})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"ip":"10.0.4"})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"ip":"10.0.4.1.2"})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"ip":" 10.0.4.1"})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"ip":"10.0.-4.1"})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"ip":"1000.0.4.1"})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"ip":10004001,"netmask":["255.0.0.0"],"hostname":7})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"hostname":""})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"hostname":"0123456789012345678901234567890123456789012345678901234567890123"})", true,
                     "kivobar", kIp, kMask},
        SettingsCase{R"({"netmask":"255.255.255.128","ip":"10.0.4.300"})", true, "kivobar", kIp, {255, 255, 255, 128}},
        SettingsCase{R"({"netmask":"255.255.255.252"})", true, "kivobar", kIp, {255, 255, 255, 252}},
        // Netmasks that leave no subnet for a pool (no room, or holes) are not netmasks.
        SettingsCase{R"({"netmask":"255.255.255.254"})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"netmask":"255.255.255.255"})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"netmask":"255.0.255.0"})", true, "kivobar", kIp, kMask},
        SettingsCase{R"({"netmask":"0.255.255.255"})", true, "kivobar", kIp, kMask},
        SettingsCase{"{\"ip\":\"192.168.7.1\"", false, "kivobar", kIp, kMask},
        SettingsCase{"not json", false, "kivobar", kIp, kMask},
        SettingsCase{"[\"10.0.0.1\"]", false, "kivobar", kIp, kMask}, SettingsCase{"", false, "kivobar", kIp, kMask}));

} // namespace
